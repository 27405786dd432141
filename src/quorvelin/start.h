// The window program's start-up dispatch: the command line into jobs, then
// one of four roads (pick an archive and list it; list it; hand the jobs to
// a running instance; run them under a progress window) and the process's
// exit code. The toolkit, the list window, the handoff and the runner are
// reached through a port, so every road runs in native tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "quorvelin/coalesce.h"
#include "quorvelin/job.h"
#include "winui/dialogs.h"

namespace qv::quorvelin {

inline constexpr int kExitUsage = 2;

// What run needs of the toolkit and of the rest of the program. Called on
// the UI thread, which is the thread that calls run.
class StartPort {
 public:
  virtual ~StartPort() = default;
  // An ownerless message box; kind is kBoxError or kBoxWarning.
  virtual void ShowBox(std::string_view title, std::string_view text, int kind) = 0;
  virtual Error Init() = 0;
  // The open-file dialog for one file, without owner.
  virtual winui::OpenAnswer AskOpenFile(std::string_view title, std::span<const std::string> filter) = 0;
  // The list window on one archive until it closes: 0 or 3.
  virtual int RunList(const Context& ctx, std::string_view path) = 0;
  virtual coalesced Coalesce(const std::vector<job>& jobs) = 0;
  // The batch under one progress window: 0, 1, 3 or 130.
  virtual int RunJobs(const std::vector<job>& jobs) = 0;
};

// The arguments after the program's name into the process's exit code:
// 0, 1, 2 (command line refused, or help), 3 or 130.
int run(const std::vector<std::string>& args, StartPort& port);

}  // namespace qv::quorvelin

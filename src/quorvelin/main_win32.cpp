// The window program's entry: a GUI-subsystem process whose exit status is
// what the start-up dispatch returns. Everything it decides lives in the
// portable core; this file only binds the core's ports to the toolkit, the
// named-pipe handoff and the runner's windows.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/builtins.h"
#include "quorvelin/coalesce.h"
#include "quorvelin/job_runner.h"
#include "quorvelin/job_window_win32.h"
#include "quorvelin/list_run.h"
#include "quorvelin/start.h"
#include "singleton/pipe_win32.h"
#include "vfs/win_rules.h"
#include "winui/dialogs.h"
#include "winui/window.h"

// A test build raises the collection times: each start of a process under
// Wine takes about 1.3 s, longer than the shipped quiet time.
#ifndef QV_COLLECT_QUIET_MS
#define QV_COLLECT_QUIET_MS 250
#endif
#ifndef QV_COLLECT_LIMIT_MS
#define QV_COLLECT_LIMIT_MS 3000
#endif

namespace {

using namespace qv::quorvelin;

// The arguments after the program's own name. A name may hold a lone
// surrogate, so the conversion is the file layer's lossless one.
std::vector<std::string> commandLineArgs() {
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view w(argv[i]);
    args.push_back(qv::vfs::win::nameOf(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size())));
  }
  LocalFree(argv);
  return args;
}

class win32Start final : public StartPort {
 public:
  void ShowBox(std::string_view title, std::string_view text, int kind) override {
    qv::winui::MessageBox(std::string(title), std::string(text), static_cast<qv::winui::MessageKind>(kind));
  }

  qv::Error Init() override { return qv::winui::Init(); }

  qv::winui::OpenAnswer AskOpenFile(std::string_view title, std::span<const std::string> filter) override {
    return qv::winui::AskOpenFile(nullptr, std::string(title), filter);
  }

  int RunList(const qv::Context& ctx, std::string_view path) override { return runList(ctx, path); }

  coalesced Coalesce(const std::vector<job>& jobs) override {
    handoff_ = NewHandoffPort([](const qv::singleton::Request& req) { return qv::singleton::Join(req); });
    coalesceEnv env = defaultCoalesceEnv(*handoff_);
    env.quiet = std::chrono::milliseconds(QV_COLLECT_QUIET_MS);
    env.limit = std::chrono::milliseconds(QV_COLLECT_LIMIT_MS);
    return coalesce(jobs, env);
  }

  int RunJobs(const std::vector<job>& jobs) override {
    Win32JobUI ui;
    return runJobs(defaultRunnerEnv(ui), jobs);
  }

 private:
  // A leader keeps its server until the process ends; later starts are
  // refused from the moment its collection closed.
  std::unique_ptr<HandoffPort> handoff_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qv::archive::RegisterBuiltins();
  win32Start port;
  return qv::quorvelin::run(commandLineArgs(), port);
}

#include "quorvelin/start.h"

#include "base/version.h"
#include "quorvelin/archive_filter.h"
#include "quorvelin/args.h"
#include "quorvelin/error_texts.h"
#include "quorvelin/job_window.h"
#include "quorvelin/outcome_texts.h"

namespace qv::quorvelin {
namespace {


int listRoad(StartPort& port, const std::string& path) {
  CancelScope scope(Context::Background());
  const int code = port.RunList(scope.Ctx(), path);
  // Anything the window started that still watches the context stops now.
  scope.Cancel();
  return code;
}

}  // namespace

int run(const std::vector<std::string>& args, StartPort& port) {
  auto parsed = parseArgs(args);
  if (!parsed.ok()) {
    port.ShowBox(kProductName, parsed.error().Message(), kBoxError);
    return kExitUsage;
  }
  std::vector<job> jobs = std::move(parsed).value();
  const job& first = jobs.front();

  if (first.pick) {
    if (Error err = port.Init()) {
      port.ShowBox(kProductName, "초기화하지 못했습니다.\n\n" + errorText(err), kBoxError);
      return kExitFailed;
    }
    const std::vector<std::string> filter = archiveFilter();
    const winui::OpenAnswer answer = port.AskOpenFile("열 아카이브를 고르십시오", filter);
    if (answer.Err) {
      port.ShowBox(kProductName, errorText(answer.Err), kBoxError);
      return kExitFailed;
    }
    if (!answer.OK || answer.Paths.empty()) return kExitDone;
    return listRoad(port, answer.Paths.front());
  }
  if (first.list) return listRoad(port, first.archivePath);

  coalesced c = port.Coalesce(jobs);
  if (c.handedOver) return kExitDone;
  // The handoff gives back no jobs only when it handed them over; run the
  // command line's own should a port ever do otherwise.
  return port.RunJobs(c.jobs.empty() ? jobs : c.jobs);
}

}  // namespace qv::quorvelin

// Explorer starts the program once per selected item. The first start of
// such a burst leads: it collects the requests of the starts that follow
// shortly after, merges them and runs them as one batch, while every later
// start hands its request over and ends. Nothing of this is shown: whatever
// fails, a start runs the jobs of its own command line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "quorvelin/args.h"
#include "quorvelin/job.h"
#include "singleton/request.h"
#include "singleton/server.h"

namespace qv::quorvelin {

// The leader waits until no request came for the quiet time, but never
// longer than the limit in all.
inline constexpr std::chrono::milliseconds kCollectQuiet{250};
inline constexpr std::chrono::milliseconds kCollectLimit{3000};

// How a start that joined takes part.
enum class joinAnswer {
  kHandedOver,  // a running leader took the request
  kLeader,      // this start leads and holds its own request
};

// The single-instance handoff as coalescing sees it; tests answer for it.
class HandoffPort {
 public:
  virtual ~HandoffPort() = default;
  // Hands req to a running leader or makes this start the leader. An error
  // when the leader refused it (its collection is over) or the handoff could
  // not be set up.
  virtual Result<joinAnswer> Join(const singleton::Request& req) = 0;
  // Leader only: every request taken, its own first; none is taken after.
  virtual std::vector<singleton::Request> Collect(std::chrono::milliseconds quiet,
                                                  std::chrono::milliseconds limit) = 0;
};

// The port over the handoff's Join (singleton::Join over the named pipes in
// the program); a leader's Server lives as long as the port.
using joinFunc = std::function<Result<singleton::Joined>(const singleton::Request& req)>;
std::unique_ptr<HandoffPort> NewHandoffPort(joinFunc join);

struct coalesceEnv {
  HandoffPort* handoff = nullptr;
  // Makes a path absolute before it leaves this process: the leader's
  // working folder is not the sender's.
  std::function<Result<std::string>(const std::string& path)> absolute;
  archiveNamer name;  // names the merged compress job's archive
  std::chrono::milliseconds quiet = kCollectQuiet;
  std::chrono::milliseconds limit = kCollectLimit;
};

// The file system's Abs and app::DefaultArchivePath over the given handoff.
coalesceEnv defaultCoalesceEnv(HandoffPort& handoff);

struct coalesced {
  std::vector<job> jobs;    // what this process runs; empty when handed over
  bool handedOver = false;  // the process ends at once with exit code 0
};

// Only one extract job or one compress job named by the program takes part;
// any other command line comes back unchanged without touching the handoff.
coalesced coalesce(const std::vector<job>& jobs, const coalesceEnv& env);

// Merged requests into jobs, in their order: one compress job per compress
// request, one extract job per path of an extract request. A compress request
// whose archive cannot be named becomes a job that fails with that error, so
// the work handed over by other starts is neither run nor lost silently.
Result<std::vector<job>> jobsFrom(const std::vector<singleton::Request>& reqs);
Result<std::vector<job>> jobsFrom(const std::vector<singleton::Request>& reqs, const archiveNamer& name);

}  // namespace qv::quorvelin

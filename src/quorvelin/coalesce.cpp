/*
 * Lets a start launched by Explorer's verbs merge with other starts into one run. coalesce first
 * checks that the jobs qualify, resolves them into a request with absolute paths, and asks the
 * handoff port to join. When another start leads, the request is handed over and this start runs
 * nothing; when this one leads, it collects the requests that arrive, merges them and turns them
 * back into jobs. Any failure along the way falls back to running its own jobs unchanged.
 */
#include "quorvelin/coalesce.h"

#include <optional>
#include <string_view>
#include <utility>

#include "app/layout.h"
#include "vfs/fs.h"

namespace qv::quorvelin {
namespace {

using singleton::Request;

// Only Explorer's verbs give such a command line; "-c" with its own archive
// name, a list and several archives at once never wait for other starts.
bool takesPart(const std::vector<job>& jobs) {
  if (jobs.size() != 1) return false;
  const job& j = jobs.front();
  if (j.pick || j.list) return false;
  // An extract job or a --shell-compress job qualifies; plain -c with its own archive name does
  // not.
  return !j.compress || j.shellName;
}

// The request of the one job with every path made absolute; nothing when a
// path cannot be resolved (that start then runs alone).
std::optional<Request> requestFor(const job& j, const coalesceEnv& env) {
  auto absolute = [&env](const std::string& p) -> std::optional<std::string> {
    auto abs = env.absolute(p);
    if (!abs.ok()) return std::nullopt;
    return std::move(abs).value();
  };
  Request req;
  // A compress request carries only the inputs; here and the folder are not sent.
  if (j.compress) {
    req.Kind = std::string(singleton::kKindCompress);
    for (const auto& in : j.inputs) {
      auto p = absolute(in);
      if (!p) return std::nullopt;
      req.Paths.push_back(std::move(*p));
    }
    return req;
  }
  req.Kind = std::string(singleton::kKindExtract);
  req.Here = j.here;
  // An empty folder is left unset rather than resolved.
  if (!j.dest.empty()) {
    auto dest = absolute(j.dest);
    if (!dest) return std::nullopt;
    req.Dest = std::move(*dest);
  }
  auto archive = absolute(j.archivePath);
  if (!archive) return std::nullopt;
  req.Paths.push_back(std::move(*archive));
  return req;
}

class joinedHandoff final : public HandoffPort {
 public:
  explicit joinedHandoff(joinFunc join) : join_(std::move(join)) {}

  Result<joinAnswer> Join(const Request& req) override {
    auto joined = join_(req);
    if (!joined.ok()) return joined.error();
    // Forwarded means another start took the request; otherwise the join must have yielded a
    // server, which is kept so Collect can gather the others' requests.
    if (joined.value().forwarded) return joinAnswer::kHandedOver;
    server_ = std::move(joined.value().server);
    if (!server_) return NewError("넘겨받은 곳도 없고 이끌 수도 없습니다");
    return joinAnswer::kLeader;
  }

  std::vector<Request> Collect(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) override {
    // Without a server, as after a handover or a failed join, there is nothing to collect.
    if (!server_) return {};
    return server_->Collect(quiet, limit);
  }

 private:
  joinFunc join_;
  std::unique_ptr<singleton::Server> server_;
};

}  // namespace

std::unique_ptr<HandoffPort> NewHandoffPort(joinFunc join) {
  return std::make_unique<joinedHandoff>(std::move(join));
}

coalesceEnv defaultCoalesceEnv(HandoffPort& handoff) {
  coalesceEnv env;
  env.handoff = &handoff;
  env.absolute = [](const std::string& path) { return vfs::Default().Abs(path); };
  env.name = [](const std::vector<std::string>& inputs, std::string_view ext) {
    return app::DefaultArchivePath(inputs, ext);
  };
  return env;
}

coalesced coalesce(const std::vector<job>& jobs, const coalesceEnv& env) {
  coalesced own{jobs, false};
  if (!takesPart(jobs)) return own;
  const std::optional<Request> req = requestFor(jobs.front(), env);
  if (!req) return own;

  auto answer = env.handoff->Join(*req);
  if (!answer.ok()) return own;
  // Handed over: no jobs, and the second member tells the caller its work went elsewhere.
  if (answer.value() == joinAnswer::kHandedOver) return {{}, true};

  auto merged = jobsFrom(singleton::Merge(env.handoff->Collect(env.quiet, env.limit)), env.name);
  // A conversion error, which only an unknown request kind causes, or an empty merge leaves this
  // start with its own jobs.
  if (!merged.ok() || merged.value().empty()) return own;
  return {std::move(merged).value(), false};
}

Result<std::vector<job>> jobsFrom(const std::vector<Request>& reqs) {
  return jobsFrom(reqs, [](const std::vector<std::string>& inputs, std::string_view ext) {
    return app::DefaultArchivePath(inputs, ext);
  });
}

Result<std::vector<job>> jobsFrom(const std::vector<Request>& reqs, const archiveNamer& name) {
  std::vector<job> jobs;
  for (const auto& req : reqs) {
    if (req.Kind == singleton::kKindCompress) {
      job j;
      j.compress = true;
      j.shellName = true;
      j.inputs = req.Paths;
      // Converted alone: one compress request without a name must not take
      // the other starts' work down with it, as those starts have ended.
      auto path = name(req.Paths, ".zip");
      if (path.ok()) {
        j.archivePath = std::move(path).value();
      } else {
        j.failure = path.error();
      }
      jobs.push_back(std::move(j));
    } else if (req.Kind == singleton::kKindExtract) {
      // Each archive of an extract request becomes its own job, sharing the request's Here and
      // Dest.
      for (const auto& p : req.Paths) {
        job j;
        j.here = req.Here;
        j.dest = req.Dest;
        j.archivePath = p;
        jobs.push_back(std::move(j));
      }
    } else {
      // An unknown kind fails the whole conversion, unlike a naming failure.
      return Errorf("모르는 요청입니다: %q", req.Kind);
    }
  }
  return jobs;
}

}  // namespace qv::quorvelin

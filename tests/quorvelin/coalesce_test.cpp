/*
 * Covers the step that decides whether a start runs its jobs alone, hands them to a running
 * leader, or leads and gathers the other starts' requests. A fake handoff port records each Join
 * and Collect and answers as the test sets it, while fake resolvers make paths absolute under /wd
 * and name archives from their inputs' base names. Later tests turn gathered requests into jobs
 * with jobsFrom, check how such jobs run through the runner and batch, and check how
 * NewHandoffPort maps the answers of the handoff's Join.
 */
#include "quorvelin/coalesce.h"

#include <gtest/gtest.h>

#include <optional>

#include "fake_window.h"
#include "quorvelin/job_runner.h"
#include "quorvelin/job_runner_internal.h"
#include "singleton/server.h"

namespace qv::quorvelin {
namespace {

using singleton::Request;
using std::chrono::milliseconds;

// Answers Join as it is told and hands the leader what "arrived".
class fakeHandoff final : public HandoffPort {
 public:
  // The answer every Join gets; it may also be an error.
  Result<joinAnswer> answer = joinAnswer::kLeader;
  std::vector<Request> later;  // what other starts sent while collecting

  std::vector<Request> joins;
  std::vector<std::pair<milliseconds, milliseconds>> collects;

  // Records each request so tests can check what was sent, and whether anything was.
  Result<joinAnswer> Join(const Request& req) override {
    joins.push_back(req);
    return answer;
  }
  std::vector<Request> Collect(milliseconds quiet, milliseconds limit) override {
    collects.emplace_back(quiet, limit);
    // Starts with the first joined request, as a leader's collection begins with its own; this
    // needs a Join to have happened first.
    std::vector<Request> all{joins.front()};
    all.insert(all.end(), later.begin(), later.end());
    return all;
  }
};

Result<std::string> fakeName(const std::vector<std::string>& inputs, std::string_view ext) {
  std::string name = "/out/named";
  for (const auto& in : inputs) {
    // An input ending in "/full" stands for a folder with no free name, and fails naming.
    if (in.ends_with("/full")) return NewError("빈 이름이 없습니다");
    const size_t slash = in.find_last_of('/');
    name.push_back('-');
    // Appends each input's base name, e.g. {"/x", "/y"} with ".zip" gives "/out/named-x-y.zip".
    name.append(in, slash == std::string::npos ? 0 : slash + 1);
  }
  return name + std::string(ext);
}

// Relative paths resolve under /wd; "?" cannot be resolved.
Result<std::string> fakeAbsolute(const std::string& p) {
  if (p == "?") return NewError("경로를 알 수 없습니다");
  if (!p.empty() && p.front() == '/') return p;
  return "/wd/" + p;
}

struct fixture {
  fakeHandoff handoff;
  // Leaves the collection times at the defaults of coalesceEnv; the fake ignores them except to
  // record them.
  coalesceEnv env() {
    coalesceEnv e;
    e.handoff = &handoff;
    e.absolute = fakeAbsolute;
    e.name = fakeName;
    return e;
  }
};

job extractJob(std::string path, bool here = false, std::string dest = "") {
  job j;
  j.archivePath = std::move(path);
  j.here = here;
  j.dest = std::move(dest);
  return j;
}

job shellCompress(std::vector<std::string> inputs) {
  job j;
  j.compress = true;
  j.shellName = true;
  j.archivePath = "/own/name.zip";
  j.inputs = std::move(inputs);
  return j;
}

Request extractReq(std::vector<std::string> paths, bool here = false, std::string dest = "") {
  Request r;
  r.Kind = std::string(singleton::kKindExtract);
  r.Paths = std::move(paths);
  r.Here = here;
  r.Dest = std::move(dest);
  return r;
}

Request compressReq(std::vector<std::string> paths) {
  Request r;
  r.Kind = std::string(singleton::kKindCompress);
  r.Paths = std::move(paths);
  return r;
}

std::vector<std::string> archives(const std::vector<job>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j.archivePath);
  return out;
}

TEST(Coalesce, OnlyOneExtractOrExplorerCompressJobJoins) {
  job typedCompress = shellCompress({"x", "y"});
  typedCompress.shellName = false;
  job list = extractJob("a.zip");
  list.list = true;
  job pick;
  pick.pick = true;
  const struct {
    const char* why;
    std::vector<job> jobs;
  } cases[] = {
      {"-c names its own archive", {typedCompress}},
      {"two archives", {extractJob("a.zip"), extractJob("b.zip")}},
      {"-l", {list}},
      {"no argument", {pick}},
  };
  for (const auto& c : cases) {
    fixture f;
    const coalesced got = coalesce(c.jobs, f.env());
    EXPECT_FALSE(got.handedOver) << c.why;
    // Jobs that may not join come back unchanged, and Join is never called for them.
    EXPECT_EQ(archives(got.jobs), archives(c.jobs)) << c.why;
    EXPECT_TRUE(f.handoff.joins.empty()) << c.why;
  }
}

TEST(Coalesce, RequestsCarryAbsolutePaths) {
  fixture f;
  f.handoff.answer = joinAnswer::kHandedOver;
  (void)coalesce({extractJob("a.zip", true, "out")}, f.env());
  (void)coalesce({extractJob("/abs/b.zip")}, f.env());
  (void)coalesce({shellCompress({"x.txt", "/abs/y"})}, f.env());
  ASSERT_EQ(f.handoff.joins.size(), 3u);
  // Both the archive and the dest are made absolute before they are sent.
  EXPECT_EQ(f.handoff.joins[0], extractReq({"/wd/a.zip"}, true, "/wd/out"));
  EXPECT_EQ(f.handoff.joins[1], extractReq({"/abs/b.zip"}));
  // The compress request leaves the name to the leader.
  EXPECT_EQ(f.handoff.joins[2], compressReq({"/wd/x.txt", "/abs/y"}));
}

TEST(Coalesce, UnresolvablePathRunsAloneWithoutJoining) {
  // A "?" in the archive, the dest or an input is enough to keep the job from joining.
  for (const auto& j : {extractJob("?"), extractJob("a.zip", false, "?"), shellCompress({"x", "?"})}) {
    fixture f;
    const coalesced got = coalesce({j}, f.env());
    EXPECT_FALSE(got.handedOver);
    ASSERT_EQ(got.jobs.size(), 1u);
    // The job is kept as given, its path unresolved.
    EXPECT_EQ(got.jobs[0].archivePath, j.archivePath);
    EXPECT_TRUE(f.handoff.joins.empty());
  }
}

TEST(Coalesce, EachAnswerOfJoin) {
  const job own = extractJob("a.zip", true);
  const struct {
    const char* why;
    Result<joinAnswer> answer;
    bool handedOver;
    std::vector<std::string> archives;
    bool collected;
  } cases[] = {
      {"a leader took it", joinAnswer::kHandedOver, true, {}, false},
      {"the leader stopped collecting", singleton::ErrRejected, false, {"a.zip"}, false},
      {"the handoff failed", NewError("파이프를 만들지 못했습니다"), false, {"a.zip"}, false},
      {"this start leads", joinAnswer::kLeader, false, {"/wd/a.zip", "/b.zip", "/c.zip"}, true},
  };
  for (const auto& c : cases) {
    fixture f;
    f.handoff.answer = c.answer;
    f.handoff.later = {extractReq({"/b.zip"}), extractReq({"/c.zip"})};
    const coalesced got = coalesce({own}, f.env());
    EXPECT_EQ(got.handedOver, c.handedOver) << c.why;
    EXPECT_EQ(archives(got.jobs), c.archives) << c.why;
    EXPECT_EQ(f.handoff.collects.size(), c.collected ? 1u : 0u) << c.why;
  }
}

TEST(Coalesce, LeaderCollectsForAQuarterSecondAtMostThree) {
  fakeHandoff handoff;
  coalesceEnv env = defaultCoalesceEnv(handoff);
  env.absolute = fakeAbsolute;
  (void)coalesce({extractJob("a.zip")}, env);
  ASSERT_EQ(handoff.collects.size(), 1u);
  // defaultCoalesceEnv asks for 250 ms of quiet and at most 3000 ms in all.
  EXPECT_EQ(handoff.collects[0].first, milliseconds(250));
  EXPECT_EQ(handoff.collects[0].second, milliseconds(3000));
}

TEST(Coalesce, LeaderMergesCompressRequestsIntoOneAtTheFirstsPlace) {
  fixture f;
  f.handoff.later = {extractReq({"/e.zip"}, false, "/d"), compressReq({"/p/C.txt"}), compressReq({"/p/b.txt"})};
  const coalesced got = coalesce({shellCompress({"/p/a.txt"})}, f.env());
  ASSERT_EQ(got.jobs.size(), 2u);
  const job& c = got.jobs[0];
  EXPECT_TRUE(c.compress && c.shellName);
  // C arrived before b, yet the inputs end up a, b, C: neither arrival order nor plain byte order,
  // where "C" sorts before "a".
  EXPECT_EQ(c.inputs, (std::vector<std::string>{"/p/a.txt", "/p/b.txt", "/p/C.txt"}));
  // Named again now, from every input, not the leader's own parse-time name.
  EXPECT_EQ(c.archivePath, "/out/named-a.txt-b.txt-C.txt.zip");
  EXPECT_EQ(got.jobs[1].archivePath, "/e.zip");
  // The follower's extract keeps its own dest after the merge.
  EXPECT_EQ(got.jobs[1].dest, "/d");
}

TEST(Coalesce, LeaderAloneNamesItsArchiveAgain) {
  fixture f;
  const coalesced got = coalesce({shellCompress({"a.txt"})}, f.env());
  ASSERT_EQ(got.jobs.size(), 1u);
  EXPECT_EQ(got.jobs[0].archivePath, "/out/named-a.txt.zip");
  // The inputs are resolved under /wd, while the name uses only their base names.
  EXPECT_EQ(got.jobs[0].inputs, std::vector<std::string>{"/wd/a.txt"});
}

// The followers have already ended when the leader converts their requests:
// a compress request without a name must not drop them.
TEST(Coalesce, LeaderKeepsFollowersWorkWhenTheArchiveCannotBeNamed) {
  fixture f;
  f.handoff.later = {compressReq({"/full"}), extractReq({"/b.zip"})};
  const coalesced got = coalesce({extractJob("a.zip")}, f.env());
  // The unnamable compress still takes its place between the leader's job and the later extract.
  ASSERT_EQ(got.jobs.size(), 3u);
  EXPECT_EQ(got.jobs[0].archivePath, "/wd/a.zip");
  EXPECT_TRUE(got.jobs[1].compress);
  EXPECT_EQ(got.jobs[1].failure.Message(), "빈 이름이 없습니다");
  EXPECT_EQ(got.jobs[2].archivePath, "/b.zip");
}

TEST(JobsFrom, ConvertsEachRequestInOrder) {
  auto got = jobsFrom({extractReq({"/a.zip", "/b.zip"}, true, "/d"), compressReq({"/x", "/y"}), extractReq({"/a.zip"})},
                      fakeName);
  ASSERT_TRUE(got.ok());
  const auto& jobs = got.value();
  ASSERT_EQ(jobs.size(), 4u);
  // One extract request with two paths becomes two jobs, each sharing the request's here and dest.
  EXPECT_EQ(archives(jobs), (std::vector<std::string>{"/a.zip", "/b.zip", "/out/named-x-y.zip", "/a.zip"}));
  for (size_t i : {0u, 1u}) {
    EXPECT_TRUE(jobs[i].here);
    EXPECT_EQ(jobs[i].dest, "/d");
    EXPECT_FALSE(jobs[i].compress || jobs[i].list || jobs[i].pick || jobs[i].shellName);
    EXPECT_TRUE(jobs[i].inputs.empty());
  }
  EXPECT_TRUE(jobs[2].compress && jobs[2].shellName);
  EXPECT_EQ(jobs[2].inputs, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_FALSE(jobs[2].failure);
  EXPECT_FALSE(jobs[3].here);
  EXPECT_EQ(jobs[3].dest, "");
}

TEST(JobsFrom, UnnamedCompressBecomesAFailingJob) {
  auto got = jobsFrom({compressReq({"/full", "/y"}), extractReq({"/a.zip"})}, fakeName);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().size(), 2u);
  const job& failed = got.value()[0];
  EXPECT_TRUE(failed.compress);
  // No archive path, as naming failed; the failure travels with the job.
  EXPECT_TRUE(failed.archivePath.empty());
  EXPECT_EQ(failed.inputs, (std::vector<std::string>{"/full", "/y"}));
  EXPECT_EQ(failed.failure.Message(), "빈 이름이 없습니다");
  // Labelled after what it was to hold, so the batch's outcome says which.
  EXPECT_EQ(jobLabel(failed), "full");
  EXPECT_EQ(got.value()[1].archivePath, "/a.zip");
}

// The runner reports such a job as failed without asking the engine for
// anything, so a batch's outcome counts it among its failures.
TEST(JobsFrom, RunnerReportsTheUnnamedJobsFailure) {
  auto got = jobsFrom({compressReq({"/p/full"})}, fakeName);
  ASSERT_TRUE(got.ok());
  testing::FakeEngine engine;
  const outcome o = execute(Context::Background(), got.value()[0], nullptr, nullptr, engine);
  EXPECT_EQ(o.Exit, kExitFailed);
  EXPECT_EQ(o.Title, "실패 · full");
  EXPECT_EQ(o.Line2, "빈 이름이 없습니다");
  EXPECT_TRUE(o.Keep);
  // The engine was not called: the job fails on its stored failure alone.
  EXPECT_TRUE(engine.calls.empty());
}

TEST(JobsFrom, BatchRunsTheRestAndReportsTheUnnamedJob) {
  auto got = jobsFrom({extractReq({"/a.zip"}), compressReq({"/p/full"})}, fakeName);
  ASSERT_TRUE(got.ok());
  testing::ManualClock clock;
  testing::FakeUI ui{&clock};
  testing::FakeEngine engine;
  engine.extract = [](const Context&, std::string_view, app::ExtractOptions&) {
    app::ExtractResult r;
    r.Files = 1;
    return std::pair{r, Error()};
  };
  // One extract that succeeded and one job that failed give kExitPartial.
  EXPECT_EQ(runJobs(runnerEnv{&ui, &clock, &engine, &vfs::Default()}, got.value()), kExitPartial);
  EXPECT_EQ(engine.calls, std::vector<std::string>{"extract /a.zip"});
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_NE(ui.boxes[0].find("빈 이름이 없습니다"), std::string::npos) << ui.boxes[0];
}

TEST(JobsFrom, UnknownKindFailsTheConversion) {
  Request r = extractReq({"/a.zip"});
  r.Kind = "delete";
  auto got = jobsFrom({extractReq({"/b.zip"}), r}, fakeName);
  // One request of an unknown kind fails the whole conversion, though the other request is valid.
  EXPECT_FALSE(got.ok());
}

// The port over the handoff's Join: a forward, a failure, and a leader whose
// collection comes from the handoff's own Server.
TEST(HandoffPort, MapsJoinsAnswers) {
  // A Joined that reports a forward maps to kHandedOver.
  auto forwarded = NewHandoffPort([](const Request&) -> Result<singleton::Joined> { return singleton::Joined{nullptr, true}; });
  auto a = forwarded->Join(extractReq({"/a.zip"}));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(), joinAnswer::kHandedOver);

  auto refused = NewHandoffPort([](const Request&) -> Result<singleton::Joined> { return singleton::ErrRejected; });
  auto b = refused->Join(extractReq({"/a.zip"}));
  ASSERT_FALSE(b.ok());
  // The refusal passes through as the same error, so callers can test for ErrRejected.
  EXPECT_TRUE(Is(b.error(), singleton::ErrRejected));

  auto neither = NewHandoffPort([](const Request&) -> Result<singleton::Joined> { return singleton::Joined{}; });
  // A Joined that neither forwarded nor holds a server is an error, and Collect then gathers
  // nothing.
  EXPECT_FALSE(neither->Join(extractReq({"/a.zip"})).ok());
  EXPECT_TRUE(neither->Collect(milliseconds(1), milliseconds(1)).empty());
}

}  // namespace
}  // namespace qv::quorvelin

// Coalescing over the handoff's own leader and followers, with the pipe
// replaced by the in-memory transport of the handoff's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorvelin/coalesce.h"
#include "singleton/fakes.h"

namespace qv::quorvelin {
namespace {

using std::chrono::milliseconds;

// Resolves nothing: each path comes back as given.
Result<std::string> asGiven(const std::string& p) { return p; }
Result<std::string> nameAfterCount(const std::vector<std::string>& inputs, std::string_view ext) {
  // Names the archive by how many inputs it holds, e.g. two inputs and ".zip" give "/out/2.zip".
  return "/out/" + std::to_string(inputs.size()) + std::string(ext);
}

job extractJob(std::string path) {
  job j;
  j.archivePath = std::move(path);
  return j;
}

TEST(CoalesceOverHandoff, FollowersHandOverAndTheLeaderRunsTheirJobsAfterItsOwn) {
  singleton::testing::FakeHost host;
  std::atomic<bool> leading{false};

  coalesced leaderGot;
  std::thread leader([&] {
    singleton::testing::FakeTransport transport(host);
    auto port = NewHandoffPort([&](const singleton::Request& req) {
      auto joined = singleton::Join(transport, req);
      // Set only after Join has answered, so the followers below start once the leader holds the
      // role and cannot take it themselves.
      leading = true;
      return joined;
    });
    // A quiet time of 1500 ms gives the second follower time to arrive after the first, with 10000
    // ms as the overall limit.
    coalesceEnv env{port.get(), asGiven, nameAfterCount, milliseconds(1500), milliseconds(10000)};
    leaderGot = coalesce({extractJob("/a.zip")}, env);
  });
  while (!leading) std::this_thread::sleep_for(milliseconds(1));

  // The followers run one after another, so their requests reach the leader in this order.
  for (const char* path : {"/b.zip", "/c.zip"}) {
    singleton::testing::FakeTransport transport(host);
    auto port = NewHandoffPort([&](const singleton::Request& req) { return singleton::Join(transport, req); });
    coalesceEnv env{port.get(), asGiven, nameAfterCount, milliseconds(1500), milliseconds(10000)};
    const coalesced got = coalesce({extractJob(path)}, env);
    EXPECT_TRUE(got.handedOver) << path;
    EXPECT_TRUE(got.jobs.empty()) << path;
  }
  leader.join();

  EXPECT_FALSE(leaderGot.handedOver);
  // The leader's own job comes first, then the followers' jobs in the order they arrived.
  ASSERT_EQ(leaderGot.jobs.size(), 3u);
  EXPECT_EQ(leaderGot.jobs[0].archivePath, "/a.zip");
  EXPECT_EQ(leaderGot.jobs[1].archivePath, "/b.zip");
  EXPECT_EQ(leaderGot.jobs[2].archivePath, "/c.zip");
}

}  // namespace
}  // namespace qv::quorvelin

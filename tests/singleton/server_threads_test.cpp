// Requests arriving from many threads while the collection ends: every
// request answered "y" is in the list Collect returns, and no other.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "singleton/fakes.h"
#include "singleton/server.h"

namespace qv::singleton {
namespace {

// Sixteen threads keep dialing while Collect ends. Each records whether its request was answered
// "y" or otherwise. The collected list must match the "y" set exactly.
TEST(ServerThreads, EveryTakenRequestIsCollected) {
  testing::FakeHost host;
  testing::FakeTransport leader(host);
  Request own;
  own.Kind = std::string(kKindCompress);
  own.Paths = {"own"};
  Result<Joined> j = Join(leader, own);
  ASSERT_TRUE(j.ok());

  constexpr int kThreads = 16;
  std::vector<std::set<std::string>> taken(kThreads), refused(kThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        Request r;
        r.Kind = std::string(kKindCompress);
        r.Paths = {std::to_string(t) + "-" + std::to_string(i)};
        Result<std::string> answer = host.pipe->Dial(Encode(r));
        if (!answer.ok()) break;  // the pipe is gone
        (answer.value() == "y" ? taken : refused)[t].insert(r.Paths[0]);
      }
    });
  }
  // Quiet is 20 ms and the maximum 60 ms, while the threads keep dialing through the end of the
  // collection.
  const std::vector<Request> got =
      j.value().server->Collect(std::chrono::milliseconds(20), std::chrono::milliseconds(60));
  // The accept loop stops before the threads are told to stop. Dials after it fail and end their
  // threads through the break above.
  EXPECT_TRUE(j.value().server->WaitAcceptStopped(std::chrono::milliseconds(10000)));
  stop.store(true);
  for (std::thread& th : threads) th.join();

  std::set<std::string> collected;
  // Index 0 is the leader's own request, checked separately, so only forwarded paths are gathered.
  for (size_t i = 1; i < got.size(); ++i) collected.insert(got[i].Paths.at(0));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], own);
  std::set<std::string> want;
  for (const auto& s : taken) want.insert(s.begin(), s.end());
  // Equality shows that no "y" request was lost and that nothing outside the "y" set was
  // collected.
  EXPECT_EQ(collected, want);
  for (const auto& s : refused) {
    for (const std::string& p : s) EXPECT_EQ(collected.count(p), 0u) << p;
  }
}

}  // namespace
}  // namespace qv::singleton

/*
 * Tests cancellation through Context and CancelScope, and the bounded channel Chan, which can
 * block on a full or empty buffer. A CancelScope wraps a parent context; cancelling it marks its
 * own context and every context derived from it as done, never the parent. The channel tests check
 * FIFO order, close-then-drain, and that a blocked Send or Recv returns once its context is
 * cancelled or the channel is closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A sentinel passed as the cancel cause, so Cause can be told apart from ErrContextCanceled, which
// Err reports.
const Error ErrWhy = NewError("why");

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Cause());
}

// Cancelling the middle scope reaches the grandchild but not the parent; Err holds the generic
// ErrContextCanceled while Cause keeps the argument given to Cancel.
TEST(ContextTest, CancelReachesChildrenNotParents) {
  CancelScope parent(Context::Background());
  CancelScope child(parent.Ctx());
  CancelScope grandchild(child.Ctx());
  child.Cancel(ErrWhy);
  EXPECT_FALSE(parent.Ctx().Done());
  EXPECT_TRUE(child.Ctx().Done());
  EXPECT_TRUE(grandchild.Ctx().Done());
  EXPECT_TRUE(grandchild.Ctx().Err() == ErrContextCanceled);
  EXPECT_TRUE(grandchild.Ctx().Cause() == ErrWhy);

  child.Cancel(NewError("later"));  // the first cause stays
  EXPECT_TRUE(child.Ctx().Cause() == ErrWhy);
}

// Cancel with no argument records ErrContextCanceled as the cause, and a scope made later from
// that parent starts out done with the same cause.
TEST(ContextTest, ScopeFromCancelledParentStartsCancelled) {
  CancelScope parent(Context::Background());
  parent.Cancel();
  CancelScope child(parent.Ctx());
  EXPECT_TRUE(child.Ctx().Done());
  EXPECT_TRUE(child.Ctx().Cause() == ErrContextCanceled);
}

// AfterDone returns a handle; StopAfterDone on it before cancellation returns true and keeps that
// callback from ever running. A second Cancel runs nothing again.
TEST(ContextTest, AfterDoneRunsOnceAndCanBeStopped) {
  CancelScope scope(Context::Background());
  int ran = 0, stopped = 0;
  scope.Ctx().AfterDone([&] { ++ran; });
  const uint64_t h = scope.Ctx().AfterDone([&] { ++stopped; });
  EXPECT_TRUE(scope.Ctx().StopAfterDone(h));
  scope.Cancel();
  scope.Cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(stopped, 0);
  scope.Ctx().AfterDone([&] { ++ran; });  // already done: runs at once
  EXPECT_EQ(ran, 2);
}

// With capacity 2 the third TrySend fails; after Close both TrySend and Send fail, and Recv
// returns nullopt only once the buffer is drained.
TEST(ChanTest, FifoCloseAndDrain) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));  // full
  ch.Close();
  EXPECT_FALSE(ch.TrySend(4));
  EXPECT_FALSE(ch.Send(5));
  EXPECT_EQ(ch.Recv(), 1);  // values sent before Close still arrive
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.Recv(), std::nullopt);
}

TEST(ChanTest, BlockedSendWakesOnCancelAndOnClose) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.TrySend(0));
  CancelScope scope(Context::Background());
  std::atomic<int> result{-1};
  // The channel already holds 0 at capacity 1, so this Send blocks; the 20ms sleep only gives it
  // time to get there.
  std::jthread sender([&] { result = ch.Send(1, scope.Ctx()) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);  // still blocked: the channel is full
  scope.Cancel();
  sender.join();
  EXPECT_EQ(result.load(), 0);

  // The 0 is still in the channel, so this Send without a context blocks until Close makes it
  // return false.
  std::jthread sender2([&] { result = ch.Send(2) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  ch.Close();
  sender2.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(ChanTest, BlockedRecvWakesOnCancel) {
  Chan<int> ch(1);
  CancelScope scope(Context::Background());
  // Starts at 7, so a nullopt afterwards shows Recv really returned on cancellation.
  std::optional<int> got = 7;
  std::jthread receiver([&] { got = ch.Recv(scope.Ctx()); });
  std::this_thread::sleep_for(10ms);
  scope.Cancel();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
}

// Many producers and one consumer with random pauses: every value arrives
// exactly once and each producer's values stay in order.
TEST(ChanTest, ProducersAndConsumerUnderContention) {
  constexpr int kProducers = 4, kEach = 500;
  // Capacity 3 against 2000 values keeps producers blocking on a full buffer.
  Chan<std::pair<int, int>> ch(3);
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&ch, p] {
      std::mt19937 rng(p);
      for (int i = 0; i < kEach; ++i) {
        if (rng() % 50 == 0) std::this_thread::yield();
        ASSERT_TRUE(ch.Send({p, i}));
      }
    });
  }
  // Close only after every producer has finished, so no Send sees a closed channel and the
  // consumer loop ends after the last value.
  std::jthread closer([&] {
    for (auto& t : producers) t.join();
    ch.Close();
  });
  std::vector<int> next(kProducers, 0);
  int total = 0;
  // next holds, per producer, the index expected next, so any loss, duplicate or reordering within
  // one producer fails.
  while (auto v = ch.Recv()) {
    EXPECT_EQ(v->second, next[v->first]);
    next[v->first] = v->second + 1;
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
}

}  // namespace
}  // namespace qv

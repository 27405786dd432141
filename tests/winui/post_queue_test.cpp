// The post queue from several threads; built and run under TSan too.
#include "winui/post_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace qv::winui {
namespace {

TEST(PostQueue, EmptyClosureIsRefused) {
  PostQueue q;
  EXPECT_FALSE(q.Push(PostQueue::Closure{}));
  EXPECT_EQ(q.RunPending(), 0u);
}

TEST(PostQueue, OrderPerThreadFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kPosts = 1000;
  PostQueue q;
  std::vector<std::vector<int>> seen(kThreads);  // touched only by the runner
  std::atomic<bool> producing{true};
  std::atomic<int> ran{0};

  // The runner drains while producers push, as the UI thread does.
  std::thread runner([&] {
    while (producing.load() || ran.load() < kThreads * kPosts) ran += static_cast<int>(q.RunPending());
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(q.Push([&seen, t, i] { seen[t].push_back(i); }));
    });
  }
  for (auto& p : producers) p.join();
  producing = false;
  runner.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts)) << "thread " << t;
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(PostQueue, PostsDuringAPassRunInIt) {
  PostQueue q;
  std::vector<int> order;
  ASSERT_TRUE(q.Push([&] {
    order.push_back(1);
    q.Push([&] {
      order.push_back(3);
      q.Push([&] { order.push_back(4); });
    });
  }));
  ASSERT_TRUE(q.Push([&] { order.push_back(2); }));
  EXPECT_EQ(q.RunPending(), 4u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(q.RunPending(), 0u);  // a later pass finds nothing
}

TEST(PostQueue, ClosureRunsWithoutTheLock) {
  // A closure that pushes from another thread and waits for it would
  // deadlock if the queue's lock were held while it runs.
  PostQueue q;
  bool pushed = false;
  ASSERT_TRUE(q.Push([&] { std::thread([&] { pushed = q.Push([] {}); }).join(); }));
  EXPECT_EQ(q.RunPending(), 2u);
  EXPECT_TRUE(pushed);
}

TEST(PostQueue, CloseReleasesWaitersAndRefusesLaterPosts) {
  // A worker posts work that fulfils a promise and waits on its future: when
  // the window goes away first, the closure is destroyed unrun, the promise
  // breaks and the worker is released instead of waiting for ever.
  PostQueue q;
  std::atomic<bool> ran{false};
  std::promise<bool> posted_promise;
  auto posted = posted_promise.get_future();
  std::thread worker([&] {
    auto answer = std::make_shared<std::promise<int>>();
    auto future = answer->get_future();
    // Only the closure holds the promise, as a worker asking the UI thread
    // would hand it over.
    posted_promise.set_value(q.Push([answer = std::move(answer), &ran] {
      ran = true;
      answer->set_value(1);
    }));
    EXPECT_THROW(future.get(), std::future_error);  // broken promise, not a hang
  });
  ASSERT_TRUE(posted.get());
  q.Close();
  worker.join();
  EXPECT_FALSE(ran);

  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  EXPECT_FALSE(q.Push([held = std::move(held)] {}));
  EXPECT_TRUE(watch.expired()) << "a refused closure is destroyed at once";
  EXPECT_TRUE(q.Closed());
  EXPECT_EQ(q.RunPending(), 0u);
}

TEST(PostQueue, CloseWhilePostingFromManyThreads) {
  PostQueue q;
  std::atomic<int> accepted{0}, ran{0}, destroyed{0};
  struct Counter {
    std::atomic<int>* n;
    explicit Counter(std::atomic<int>* p) : n(p) {}
    Counter(Counter&& o) noexcept : n(std::exchange(o.n, nullptr)) {}
    ~Counter() {
      if (n != nullptr) ++*n;
    }
  };
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (q.Push([c = Counter(&destroyed), &ran] { ++ran; })) ++accepted;
      }
    });
  }
  for (int i = 0; i < 20; ++i) q.RunPending();
  q.Close();
  for (auto& p : producers) p.join();
  q.RunPending();
  // Every closure was destroyed exactly once, and only accepted ones ran.
  EXPECT_EQ(destroyed.load(), 2000);
  EXPECT_LE(ran.load(), accepted.load());
}

}  // namespace
}  // namespace qv::winui

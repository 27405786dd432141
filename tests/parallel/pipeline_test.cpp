#include "parallel/pipeline.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"

namespace qv::parallel {
namespace {

using namespace std::chrono_literals;

using IntPipeline = Pipeline<int, int>;

// Opens once; waiters may also give up when a context is cancelled.
class Gate {
 public:
  void Open() { ch_.Close(); }
  // True when opened, false when ctx was cancelled first.
  bool Wait(const Context& ctx = Context::Background()) {
    ch_.Recv(ctx);
    return ch_.Closed();
  }

 private:
  Chan<int> ch_{1};
};

// Waits (up to a generous limit) until pred holds.
template <class Pred>
bool Eventually(Pred pred) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// What reached the sink, in order. Only the collector appends; the test reads
// after Close.
struct Delivered {
  std::mutex mu;
  std::vector<int> items;
  IntPipeline::SinkFn Sink() {
    return [this](int v) {
      std::lock_guard lock(mu);
      items.push_back(v);
      return Error();
    };
  }
  std::vector<int> Get() {
    std::lock_guard lock(mu);
    return items;
  }
};

std::vector<int> Range(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(LimitsTest, ZeroValuesResolve) {
  struct Case {
    Options opts;
    int processors;
    Limits want;
    const char* why;
  };
  const Case cases[] = {
      {{.Workers = 0}, 8, {8, 16, 1}, "8 processors: 8 workers, queues of 16"},
      {{.Workers = 3}, 8, {3, 6, 1}, "queue factor 0 means 2"},
      {{.Workers = -4, .QueueFactor = -1, .MaxRetries = -1}, 2, {2, 4, 1}, "negative values count as unset"},
      {{.Workers = 2, .QueueFactor = 3, .MaxRetries = 4}, 8, {2, 6, 4}, "explicit values stay"},
      {{.Workers = 0}, 0, {1, 2, 1}, "never fewer than one worker"},
      {{.Workers = INT_MAX, .QueueFactor = 2}, 8, {INT_MAX, INT_MAX, 1}, "the queue size saturates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Limits got = ResolveLimits(c.opts, c.processors);
    EXPECT_EQ(got.Workers, c.want.Workers);
    EXPECT_EQ(got.QueueSize, c.want.QueueSize);
    EXPECT_EQ(got.MaxRetries, c.want.MaxRetries);
  }
}

TEST(LimitsTest, ZeroWorkersUsesTheProcessorCount) {
  ASSERT_GE(ProcessorCount(), 1);
  auto p = IntPipeline::Start(Context::Background(), {}, [](const Context&, int& v) -> Result<int> { return v; },
                              [](int) { return Error(); });
  EXPECT_EQ(p->limits().Workers, ProcessorCount());
  EXPECT_EQ(p->limits().QueueSize, 2 * ProcessorCount());
  EXPECT_FALSE(p->Close());
}

TEST(WorkerCountTest, FitsTheBudget) {
  constexpr int64_t MiB = 1 << 20;
  struct Case {
    int64_t budget, per_worker;
    int max, want;
    const char* why;
  };
  const int procs = ProcessorCount();
  const Case cases[] = {
      {0, 64 * MiB, 8, 8, "no budget: the limit"},
      {-1, 64 * MiB, 8, 8, "a negative budget is no budget"},
      {1024 * MiB, 0, 8, 8, "no per-worker size: the limit"},
      {100 * MiB, 64 * MiB, 8, 1, "integer division"},
      {1024 * MiB, 64 * MiB, 8, 8, "16 fit, capped at the limit"},
      {1024 * MiB, 64 * MiB, 32, 16, "16 fit under a higher limit"},
      {10, 20, 8, 1, "at least one worker"},
      {INT64_MAX, 1, 8, 8, "a huge quotient is capped, not truncated"},
      {0, 1, 0, procs, "limit 0 is the processor count"},
      {INT64_MAX, 1, -3, procs, "a negative limit too"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkerCount(c.budget, c.per_worker, c.max), c.want) << c.why;
  }
}

// Later items finish long before earlier ones; the sink must still see them
// in submission order, for any number of workers.
TEST(PipelineOrderTest, ResultsArriveInSubmissionOrder) {
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    std::mt19937 rng(static_cast<unsigned>(workers));
    std::vector<int> delay_us(300);
    for (int& d : delay_us) d = static_cast<int>(rng() % 2000);
    delay_us[0] = 30'000;  // the very first item is by far the slowest

    Delivered got;
    auto p = IntPipeline::Start(
        Context::Background(), {.Workers = workers},
        [&](const Context&, int& v) -> Result<int> {
          std::this_thread::sleep_for(std::chrono::microseconds(delay_us[v]));
          return v * 10;
        },
        got.Sink());
    for (int i = 0; i < 300; ++i) ASSERT_FALSE(p->Submit(i));
    EXPECT_FALSE(p->Close());
    std::vector<int> want;
    for (int i = 0; i < 300; ++i) want.push_back(i * 10);
    EXPECT_EQ(got.Get(), want);
  }
}

// With one worker and queues of one slot, a stalled worker lets the producer
// run at most two items ahead: one waiting in each queue beside the one held.
TEST(PipelineOrderTest, QueuesHoldTheProducerBack) {
  Gate gate;
  std::atomic<int> started{0};
  Delivered got;
  auto p = IntPipeline::Start(
      Context::Background(), {.Workers = 1, .QueueFactor = 1},
      [&](const Context&, int& v) -> Result<int> {
        ++started;
        gate.Wait();
        return v;
      },
      got.Sink());
  std::atomic<int> submitted{0};
  std::jthread producer([&] {
    for (int i = 0; i < 10; ++i) {
      if (p->Submit(i)) return;
      ++submitted;
    }
  });
  ASSERT_TRUE(Eventually([&] { return submitted.load() == 2 && started.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(submitted.load(), 2) << "the third Submit must block";
  gate.Open();
  producer.join();
  EXPECT_EQ(submitted.load(), 10);
  EXPECT_FALSE(p->Close());
  EXPECT_EQ(got.Get(), Range(10));
}

struct RetryCase {
  const char* name;
  int max_retries;
  int fail_runs;    // how many first runs of item 2 fail
  Action answer;    // OnError's answer for item 2
  int want_runs;    // runs of item 2
  bool want_error;  // Close fails with the last run's error

  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

class PipelinePolicyTest : public ::testing::TestWithParam<RetryCase> {};

// Item 2 of 6 fails its first runs; the policy decides what happens to it.
TEST_P(PipelinePolicyTest, PolicyDecidesPerItem) {
  const RetryCase& c = GetParam();
  std::atomic<int> runs{0}, asked{0};
  std::vector<Error> run_errors;
  for (int i = 0; i < 8; ++i) run_errors.push_back(NewError(Sprintf("run %d", i + 1)));
  Delivered got;
  Options opts{.Workers = 2, .MaxRetries = c.max_retries};
  opts.OnError = [&](const Error&) {
    ++asked;
    return c.answer;
  };
  auto p = IntPipeline::Start(
      Context::Background(), opts,
      [&](const Context&, int& v) -> Result<int> {
        if (v != 2) return v;
        const int run = runs++;
        if (run < c.fail_runs) return run_errors[run];
        return v;
      },
      got.Sink());
  for (int i = 0; i < 6; ++i) {
    if (p->Submit(i)) break;
  }
  const Error err = p->Close();
  EXPECT_EQ(runs.load(), c.want_runs);
  EXPECT_EQ(asked.load(), std::min(c.fail_runs, c.want_runs)) << "asked after every failed run";
  if (c.want_error) {
    EXPECT_TRUE(err == run_errors[c.want_runs - 1]) << err.Message();
    for (int v : got.Get()) EXPECT_LT(v, 2) << "nothing after the failed item is delivered";
  } else {
    EXPECT_FALSE(err) << err.Message();
    std::vector<int> want = Range(6);
    if (c.answer == Action::kSkip) want.erase(want.begin() + 2);
    EXPECT_EQ(got.Get(), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelinePolicyTest,
    ::testing::Values(
        RetryCase{"skip drops only that item", 0, 1, Action::kSkip, 1, false},
        RetryCase{"retry once then succeed", 0, 1, Action::kRetry, 2, false},
        RetryCase{"retries run out: the second error aborts", 0, 99, Action::kRetry, 2, true},
        RetryCase{"three retries allowed", 3, 3, Action::kRetry, 4, false},
        RetryCase{"three retries run out", 3, 99, Action::kRetry, 4, true},
        RetryCase{"abort", 0, 1, Action::kAbort, 1, true},
        RetryCase{"an unknown answer aborts", 0, 1, static_cast<Action>(7), 1, true}),
    [](const ::testing::TestParamInfo<RetryCase>& param_info) {
      std::string name = param_info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Without a policy the first failure stops everything: queued items are not
// run, finished but undelivered results are dropped, and Submit and Close
// return the stored error.
TEST(PipelineFailureTest, FirstFailureStopsEverything) {
  const Error boom = NewError("boom");
  Gate fail_now;
  std::mutex mu;
  std::vector<int> ran;
  Delivered got;
  auto p = IntPipeline::Start(
      Context::Background(), {.Workers = 2, .QueueFactor = 4},
      [&](const Context& ctx, int& v) -> Result<int> {
        {
          std::lock_guard lock(mu);
          ran.push_back(v);
        }
        if (v == 0) {
          // Holds up delivery; finishes successfully, but only once stopped.
          Gate().Wait(ctx);
          return v;
        }
        if (v == 2) {
          fail_now.Wait();
          return boom;
        }
        return v;
      },
      got.Sink());
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(p->Submit(i));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return ran.size() == 3;  // 0 and 2 are running, 3 to 5 wait in the queue
  }));
  fail_now.Open();
  ASSERT_TRUE(Eventually([&] { return p->Submit(99) == boom; })) << "Submit returns the stored error";
  EXPECT_TRUE(p->Close() == boom);
  EXPECT_TRUE(p->Close() == boom) << "a second Close returns the same error";
  EXPECT_TRUE(p->Submit(100) == detail::ErrSubmitClosed);
  EXPECT_EQ(p->Submit(100).Message(), "parallel: 닫힌 파이프라인에 Submit");

  std::lock_guard lock(mu);
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2})) << "items queued behind the failure are never run";
  EXPECT_TRUE(got.Get().empty()) << "neither earlier finished items nor later ones reach the sink";
}

// Later errors (here the cancellations that the first one causes) never
// replace the first.
TEST(PipelineFailureTest, FirstErrorWins) {
  const Error first = NewError("first");
  Gate all_submitted;
  auto p = IntPipeline::Start(
      Context::Background(), {.Workers = 4},
      [&](const Context& ctx, int& v) -> Result<int> {
        if (v == 0) {
          all_submitted.Wait();
          return first;
        }
        Gate().Wait(ctx);
        return ctx.Err();  // a cancellation seen by a run is an error too
      },
      [](int) { return Error(); });
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(p->Submit(i));
  all_submitted.Open();
  EXPECT_TRUE(p->Close() == first);
}

TEST(PipelineFailureTest, ConcurrentFailuresAgreeOnOneError) {
  for (int round = 0; round < 20; ++round) {
    std::vector<Error> errs;
    for (int i = 0; i < 8; ++i) errs.push_back(NewError(Sprintf("e%d", i)));
    std::atomic<int> arrived{0};
    auto p = IntPipeline::Start(
        Context::Background(), {.Workers = 8},
        [&](const Context&, int& v) -> Result<int> {
          ++arrived;
          while (arrived.load() < 8) std::this_thread::yield();
          return errs[v % 8];
        },
        [](int) { return Error(); });
    Error submit_err;
    for (int i = 0; i < 8 && !submit_err; ++i) submit_err = p->Submit(i);
    ASSERT_TRUE(Eventually([&] { return bool(submit_err = p->Submit(8)); }));
    const Error closed = p->Close();
    EXPECT_TRUE(std::find(errs.begin(), errs.end(), closed) != errs.end()) << closed.Message();
    EXPECT_TRUE(submit_err == closed) << "Submit and Close name the same first error";
  }
}

TEST(PipelineFailureTest, SinkErrorStopsDelivery) {
  const Error full = NewError("disk full");
  std::vector<int> got;
  auto p = IntPipeline::Start(
      Context::Background(), {.Workers = 3}, [](const Context&, int& v) -> Result<int> { return v; },
      [&](int v) {
        got.push_back(v);
        return v == 3 ? full : Error();
      });
  for (int i = 0; i < 50; ++i) {
    if (Error err = p->Submit(i)) {
      EXPECT_TRUE(err == full);
      break;
    }
  }
  EXPECT_TRUE(p->Close() == full);
  EXPECT_EQ(got, Range(4));
}

TEST(PipelineFailureTest, FailureReleasesABlockedSubmit) {
  const Error boom = NewError("boom");
  Gate fail_now;
  auto p = IntPipeline::Start(
      Context::Background(), {.Workers = 1, .QueueFactor = 1},
      [&](const Context&, int&) -> Result<int> {
        fail_now.Wait();
        return boom;
      },
      [](int) { return Error(); });
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 0;; ++i) {
      if (Error err = p->Submit(i)) return err;
    }
  });
  EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout);
  fail_now.Open();
  ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(producer.get() == boom);
  EXPECT_TRUE(p->Close() == boom);
}

// The caller's token stops the pipeline promptly. Whether Close reports it
// depends on whether a run saw it: Close never invents the cancellation.
TEST(PipelineCancelTest, CallerCancellationStopsPromptly) {
  for (bool runs_report_it : {true, false}) {
    SCOPED_TRACE(runs_report_it);
    CancelScope caller(Context::Background());
    std::atomic<int> started{0};
    Delivered got;
    auto p = IntPipeline::Start(
        caller.Ctx(), {.Workers = 2, .QueueFactor = 1},
        [&](const Context& ctx, int& v) -> Result<int> {
          ++started;
          Gate().Wait(ctx);
          if (runs_report_it) return ctx.Err();
          return v;
        },
        got.Sink());
    auto producer = std::async(std::launch::async, [&] {
      for (int i = 0;; ++i) {
        if (Error err = p->Submit(i)) return err;
      }
    });
    ASSERT_TRUE(Eventually([&] { return started.load() == 2; }));
    EXPECT_EQ(producer.wait_for(20ms), std::future_status::timeout) << "the queues are full";
    const auto t0 = std::chrono::steady_clock::now();
    caller.Cancel();
    ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(producer.get() == ErrContextCanceled);
    const Error err = p->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    if (runs_report_it) {
      EXPECT_TRUE(err == ErrContextCanceled) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    EXPECT_TRUE(got.Get().empty());
    EXPECT_EQ(started.load(), 2) << "nothing starts after the cancellation";
  }
}

TEST(PipelineCancelTest, CancelledBeforeStart) {
  CancelScope caller(Context::Background());
  caller.Cancel();
  std::atomic<int> runs{0};
  auto p = IntPipeline::Start(
      caller.Ctx(), {.Workers = 2},
      [&](const Context&, int& v) -> Result<int> {
        ++runs;
        return v;
      },
      [](int) { return Error(); });
  EXPECT_TRUE(p->Submit(1) == ErrContextCanceled);
  EXPECT_FALSE(p->Close());
  EXPECT_EQ(runs.load(), 0);
}

// Exceptions never leave a worker or the collector: they become errors that
// the policy sees like any other.
TEST(PipelineExceptionTest, ThrowingCallbacksBecomeErrors) {
  struct Case {
    const char* name;
    std::function<void(int)> process_throws;
    std::function<void(int)> sink_throws;
    bool skip;
    const char* want_text;  // part of Close's message; empty: no error
    std::vector<int> want_delivered;
  };
  const Case cases[] = {
      {"runtime_error in process",
       [](int v) {
         if (v == 1) throw std::runtime_error("kaput");
       },
       nullptr, false, "kaput", {0}},
      {"bad_alloc in process, skipped",
       [](int v) {
         if (v == 1) throw std::bad_alloc();
       },
       nullptr, true, "", {0, 2, 3}},
      {"not a std::exception", [](int v) {
         if (v == 1) throw 42;
       },
       nullptr, false, "parallel: ", {0}},
      {"sink throws", nullptr, [](int v) {
         if (v == 2) throw std::runtime_error("sink broke");
       },
       false, "sink broke", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options opts{.Workers = 1};
    if (c.skip) opts.OnError = [](const Error&) { return Action::kSkip; };
    std::vector<int> got;
    std::atomic<int> delivered{0};
    auto p = IntPipeline::Start(
        Context::Background(), opts,
        [&](const Context&, int& v) -> Result<int> {
          // Item 0 is delivered before anything fails, so what the sink saw
          // does not depend on timing.
          if (v > 0) Eventually([&] { return delivered.load() > 0; });
          if (c.process_throws) c.process_throws(v);
          return v;
        },
        [&](int v) {
          if (c.sink_throws) c.sink_throws(v);
          got.push_back(v);
          ++delivered;
          return Error();
        });
    for (int i = 0; i < 4; ++i) {
      if (p->Submit(i)) break;
    }
    const Error err = p->Close();
    if (*c.want_text) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find(c.want_text), std::string::npos) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    EXPECT_EQ(got, c.want_delivered);
  }
}

TEST(PipelineExceptionTest, ThrowingPolicyAborts) {
  const Error boom = NewError("boom");
  Options opts{.Workers = 1};
  opts.OnError = [](const Error&) -> Action { throw std::runtime_error("policy broke"); };
  auto p = IntPipeline::Start(
      Context::Background(), opts, [&](const Context&, int&) -> Result<int> { return boom; },
      [](int) { return Error(); });
  (void)p->Submit(0);
  EXPECT_TRUE(p->Close() == boom);
}

// A value that counts its live instances, standing for results and inputs
// that hold files or buffers.
struct Tracked {
  static inline std::atomic<int> live{0};
  int v = 0;
  explicit Tracked(int value) : v(value) { ++live; }
  Tracked(const Tracked& o) : v(o.v) { ++live; }
  Tracked(Tracked&& o) noexcept : v(o.v) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};

// Dropped results and inputs are destroyed, not leaked, on every way out:
// a failure with finished results waiting, a skip, and a pipeline destroyed
// without Close while items are in flight; items alone or in batches (where
// a failure stops a batch in its middle).
TEST(PipelineResourceTest, DroppedSlotsReleaseWhatTheyHold) {
  using TrackedPipeline = Pipeline<Tracked, Tracked>;
  const Error boom = NewError("boom");
  for (int run = 0; run < 6; ++run) {
    const int variant = run % 3;
    const int64_t cost = run < 3 ? kCostUnknown : 0;  // each alone, or batched
    SCOPED_TRACE(run);
    ASSERT_EQ(Tracked::live.load(), 0);
    std::atomic<int> delivered{0};
    {
      Options opts{.Workers = 4, .QueueFactor = 4};
      if (variant == 1) opts.OnError = [](const Error&) { return Action::kSkip; };
      auto p = TrackedPipeline::Start(
          Context::Background(), opts,
          [&](const Context&, Tracked& in) -> Result<Tracked> {
            std::this_thread::sleep_for(std::chrono::microseconds(100 * (in.v % 5)));
            if (variant != 2 && in.v % 7 == 3) return boom;
            return Tracked(in.v);
          },
          [&](Tracked) {
            ++delivered;
            return Error();
          });
      for (int i = 0; i < 40; ++i) {
        if (p->Submit(Tracked(i), cost)) break;
      }
      if (variant != 2) (void)p->Close();
      // variant 2: the destructor closes and joins with items in flight
    }
    EXPECT_EQ(Tracked::live.load(), 0);
    if (variant == 1) {
      EXPECT_EQ(delivered.load(), 40 - 6);
    } else if (variant == 2) {
      EXPECT_EQ(delivered.load(), 40);
    }
  }
}

// Move-only items and results pass through untouched.
TEST(PipelineResourceTest, MoveOnlyValues) {
  using UniquePipeline = Pipeline<std::unique_ptr<int>, std::unique_ptr<std::string>>;
  std::vector<std::string> got;
  auto p = UniquePipeline::Start(
      Context::Background(), {.Workers = 2},
      [](const Context&, std::unique_ptr<int>& in) -> Result<std::unique_ptr<std::string>> {
        return std::make_unique<std::string>(std::to_string(*in));
      },
      [&](std::unique_ptr<std::string> out) {
        got.push_back(*out);
        return Error();
      });
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(p->Submit(std::make_unique<int>(i)));
  EXPECT_FALSE(p->Close());
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// Items of a small cost share a batch, held by the producer while every
// worker is busy; an item of a large or unknown cost goes alone. With one
// worker stalled on item 0 and a ring of two places, Submit blocks once the
// second place holds a full batch: how many items got in tells how batches
// were cut.
TEST(PipelineBatchTest, BatchLimitsHoldTheProducerBack) {
  struct Case {
    const char* why;
    std::vector<int64_t> costs;  // of items 1, 2, ... (repeated to the end)
    int want_submitted;          // item 0 included
  };
  const Case cases[] = {
      {"free items fill a batch by count", {0}, 1 + static_cast<int>(kBatchItems)},
      {"a quarter of the cost each: four to a batch", {kBatchCost / 4}, 1 + 4},
      {"a third each: a fourth would go over", {kBatchCost / 3}, 1 + 3},
      {"the whole cost: alone", {kBatchCost}, 1 + 1},
      {"unknown: alone", {kCostUnknown}, 1 + 1},
      {"a large item closes the open batch and waits", {1, 1, 1, 2 * kBatchCost}, 1 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    constexpr int kItems = 200;
    Gate gate;
    std::atomic<int> started{0};
    Delivered got;
    auto p = IntPipeline::Start(
        Context::Background(), {.Workers = 1, .QueueFactor = 1},
        [&](const Context&, int& v) -> Result<int> {
          if (v == 0) {
            ++started;
            gate.Wait();
          }
          return v;
        },
        got.Sink());
    ASSERT_FALSE(p->Submit(0));
    ASSERT_TRUE(Eventually([&] { return started.load() == 1; }));
    std::atomic<int> submitted{1};
    std::jthread producer([&] {
      for (int i = 1; i < kItems; ++i) {
        if (p->Submit(i, c.costs[static_cast<size_t>(i - 1) % c.costs.size()])) return;
        ++submitted;
      }
    });
    ASSERT_TRUE(Eventually([&] { return submitted.load() == c.want_submitted; })) << submitted.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(submitted.load(), c.want_submitted) << "the next Submit must block";
    gate.Open();
    producer.join();
    EXPECT_FALSE(p->Close());
    EXPECT_EQ(got.Get(), Range(kItems));
  }
}

// An item of a large or unknown cost is never queued behind its small
// neighbours, nor they behind it: item 9 waits until item 10 runs, and item
// 10 until item 11 does, which only works when all three run at once.
TEST(PipelineBatchTest, LargeItemRunsBesideItsNeighbours) {
  for (const int64_t large : {kCostUnknown, kBatchCost, 10 * kBatchCost}) {
    SCOPED_TRACE(large);
    std::array<std::atomic<bool>, 21> running{};
    const Error stuck = NewError("ran after its neighbour, not beside it");
    Delivered got;
    auto p = IntPipeline::Start(
        Context::Background(), {.Workers = 3},
        [&](const Context&, int& v) -> Result<int> {
          running[v] = true;
          if ((v == 9 || v == 10) && !Eventually([&] { return running[v + 1].load(); })) return stuck;
          return v;
        },
        got.Sink());
    for (int i = 0; i < 21; ++i) ASSERT_FALSE(p->Submit(i, i == 10 ? large : 1));
    const Error err = p->Close();
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(got.Get(), Range(21));
  }
}

// A producer that stops after a few small items (it is reading something
// else, say) does not leave them waiting for their batch to fill: an idle
// worker takes the batch as it stands, long before Close.
TEST(PipelineBatchTest, SlowProducerItemsDoNotWaitForTheBatchToFill) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    Delivered got;
    auto p = IntPipeline::Start(
        Context::Background(), {.Workers = workers}, [](const Context&, int& v) -> Result<int> { return v; },
        got.Sink());
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 3; ++i) ASSERT_FALSE(p->Submit(3 * round + i, 0));
      EXPECT_TRUE(Eventually([&] { return got.Get().size() == static_cast<size_t>(3 * round + 3); }));
    }
    EXPECT_FALSE(p->Close());
    EXPECT_EQ(got.Get(), Range(9));
  }
}

// Batches of every size, items that finish out of order and workers that
// take batches as they come: the sink still sees submission order.
TEST(PipelineBatchTest, OrderAcrossBatchesOfMixedSizes) {
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    std::mt19937 rng(static_cast<unsigned>(100 + workers));
    constexpr int kItems = 5000;
    std::vector<int64_t> cost(kItems);
    std::vector<int> delay_us(kItems);
    for (int i = 0; i < kItems; ++i) {
      const unsigned kind = rng() % 10;
      cost[i] = kind == 0 ? kCostUnknown : kind == 1 ? 2 * kBatchCost : static_cast<int64_t>(rng() % 5000);
      delay_us[i] = rng() % 20 == 0 ? static_cast<int>(rng() % 300) : 0;
    }
    Delivered got;
    auto p = IntPipeline::Start(
        Context::Background(), {.Workers = workers},
        [&](const Context&, int& v) -> Result<int> {
          if (delay_us[v] > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us[v]));
          return v * 3;
        },
        got.Sink());
    for (int i = 0; i < kItems; ++i) ASSERT_FALSE(p->Submit(i, cost[i]));
    EXPECT_FALSE(p->Close());
    std::vector<int> want(kItems);
    for (int i = 0; i < kItems; ++i) want[i] = i * 3;
    EXPECT_EQ(got.Get(), want);
  }
}

// The error policy applies to each item of a batch on its own. Item 0 stalls
// the only worker until items 1 to 10 fill one batch behind it.
TEST(PipelineBatchTest, PolicyPerItemInsideABatch) {
  struct Case {
    const char* why;
    Action answer;       // for item 4's failures
    int fail_runs;       // how many first runs of item 4 fail
    int want_runs;       // runs of item 4
    bool want_error;     // the pipeline fails with item 4's last error
  };
  const Case cases[] = {
      {"skip drops item 4 only", Action::kSkip, 1, 1, false},
      {"retry runs item 4 again in place", Action::kRetry, 1, 2, false},
      {"retries run out: abort in mid-batch", Action::kRetry, 99, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Gate gate;
    std::mutex mu;
    std::vector<int> ran;
    std::vector<Error> errs = {NewError("run 1"), NewError("run 2")};
    int item4_runs = 0;
    Options opts{.Workers = 1};
    opts.OnError = [&](const Error&) { return c.answer; };
    Delivered got;
    auto p = IntPipeline::Start(
        Context::Background(), opts,
        [&](const Context&, int& v) -> Result<int> {
          if (v == 0) gate.Wait();
          std::lock_guard lock(mu);
          ran.push_back(v);
          if (v == 4 && item4_runs < c.fail_runs) return errs[static_cast<size_t>(item4_runs++)];
          if (v == 4) ++item4_runs;
          return v;
        },
        got.Sink());
    ASSERT_FALSE(p->Submit(0));
    for (int i = 1; i <= 10; ++i) ASSERT_FALSE(p->Submit(i, 0));
    gate.Open();
    const Error err = p->Close();
    EXPECT_EQ(item4_runs, c.want_runs);
    std::lock_guard lock(mu);
    if (c.want_error) {
      EXPECT_TRUE(err == errs[1]) << err.Message();
      EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 4})) << "the rest of the batch is never run";
      for (int v : got.Get()) EXPECT_EQ(v, 0) << "nothing of the failed batch is delivered";
    } else {
      EXPECT_FALSE(err) << err.Message();
      std::vector<int> want = Range(11);
      if (c.answer == Action::kSkip) want.erase(want.begin() + 4);
      EXPECT_EQ(got.Get(), want);
    }
  }
}

// Results waiting for a stalled sink never exceed what the ring holds: its
// places times the items of a batch (besides the one the sink holds and the
// copies a worker makes while handing one over).
TEST(PipelineBatchTest, PendingResultsStayWithinTheRing) {
  using TrackedPipeline = Pipeline<int, Tracked>;
  ASSERT_EQ(Tracked::live.load(), 0);
  constexpr int kItems = 20'000;
  const Options opts{.Workers = 2};
  const Limits limits = ResolveLimits(opts, ProcessorCount());
  const int bound = (limits.QueueSize + 1) * static_cast<int>(kBatchItems) + 1 + 2 * limits.Workers;
  Gate sink_open;
  std::atomic<int> most{0}, submitted{0};
  {
    auto p = TrackedPipeline::Start(
        Context::Background(), opts,
        [&](const Context&, int& v) -> Result<Tracked> {
          Tracked out(v);
          int seen = most.load();
          while (seen < Tracked::live.load() && !most.compare_exchange_weak(seen, Tracked::live.load())) {
          }
          return out;
        },
        [&](Tracked) {
          sink_open.Wait();
          return Error();
        });
    std::jthread producer([&] {
      for (int i = 0; i < kItems; ++i) {
        if (p->Submit(i, 0)) return;
        ++submitted;
      }
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(submitted.load(), kItems) << "a stalled sink holds the producer back";
    sink_open.Open();
    producer.join();
    EXPECT_FALSE(p->Close());
  }
  EXPECT_LE(most.load(), bound);
  EXPECT_EQ(Tracked::live.load(), 0);
}

}  // namespace
}  // namespace qv::parallel

/*
 * Checks the progress Reporter, which counts bytes and items done, holds totals, path and phase,
 * and pushes Progress snapshots onto a bounded ProgressChan. AddBytes and AddItems send at most
 * once per interval, measured by an injected clock. Phase changes send at once, and Flush pushes
 * the current state, waiting for room until the context is cancelled or the queue closes. Sends
 * that find the queue full are dropped without blocking. The free functions accept a null
 * ReporterPtr or a reporter without a queue. CountingWriter adds to the byte count what its
 * wrapped writer took.
 */
#include "archive/reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace qv::archive {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMs = 1'000'000;  // nanoseconds

// A clock the test moves by hand. It starts at 0 on purpose: the first
// throttled send must not depend on the clock's origin.
struct FakeClock {
  std::atomic<int64_t> now{0};
  // The reporter reads time only through this function, so tests move it with Advance. It is
  // atomic because worker threads read it concurrently.
  std::function<int64_t()> Fn() {
    return [this] { return now.load(); };
  }
  void Advance(int64_t ns) { now += ns; }
};

// Takes every waiting snapshot without blocking, and stops when TryRecv finds the queue empty.
std::vector<Progress> Drain(ProgressChan& ch) {
  std::vector<Progress> out;
  while (auto p = ch.TryRecv()) out.push_back(std::move(*p));
  return out;
}

class ReporterTest : public ::testing::Test {
 protected:
  // Defaults: 1000 bytes and 10 items expected, and a 100 ms throttle interval.
  ReporterPtr Make(int64_t total = 1000, int64_t items = 10, std::chrono::nanoseconds interval = 100ms) {
    return NewReporterWithClock(ch, total, items, clock.Fn(), interval);
  }

  FakeClock clock;
  // Capacity 64 is far above what any throttled test sends. Tests that need a full queue replace
  // it with capacity 1 before calling Make.
  ProgressSink ch = std::make_shared<ProgressChan>(64);
};

TEST(ReporterAbsentTest, NullReporterAndReporterWithoutQueueDoNothing) {
  ReporterPtr none;
  ReporterPtr no_queue = NewReporter(nullptr, 100, 2);
  ASSERT_TRUE(no_queue);
  for (const ReporterPtr& r : {none, no_queue}) {
    AddBytes(r, 10);
    AddItems(r, 1);
    SetPath(r, "a.txt");
    SetTotals(r, 5, 5);
    SetTotalsFinal(r, false);
    SetPhase(r, Phase::kExtracting);
    Flush(r, Context::Background());  // nothing to wait for: returns at once
  }
  io::StringWriter sink;
  // Even without a reporter, the write passes through to the sink unchanged.
  CountingWriter counted(sink, none);
  EXPECT_EQ(counted.Write(io::AsBytes("abc")).n, 3u);
  EXPECT_EQ(sink.str(), "abc");
}

// Each step moves the clock, then calls one operation; `sent` is whether a
// snapshot reached the queue, `bytes` what it carried.
TEST_F(ReporterTest, ThrottlesToOneSnapshotPerInterval) {
  enum Op { kAddBytes, kAddItems, kSetPhase, kSetPath, kSetTotals };
  struct Step {
    int64_t advance_ms;
    Op op;
    bool sent;
    int64_t bytes;
    const char* why;
  };
  // Bytes grow by 10 per AddBytes. Sends happen at 0 ms (10) and 100 ms (30). The phase send at
  // 110 ms leaves the throttle mark at 100, so 120 ms is early and 200 ms sends 40.
  const Step steps[] = {
      {0, kAddBytes, true, 10, "the first call always sends"},
      {50, kAddBytes, false, 0, "too early"},
      {49, kAddItems, false, 0, "still too early at 99 ms"},
      {0, kSetPath, false, 0, "SetPath never sends"},
      {0, kSetTotals, false, 0, "SetTotals never sends"},
      {1, kAddBytes, true, 30, "100 ms after the last send"},
      {10, kSetPhase, true, 30, "a phase change is not throttled"},
      {10, kAddBytes, false, 0, "a phase send does not restart the interval, but 20 ms is too early"},
      {80, kAddItems, true, 40, "100 ms after the last throttled send"},
      {500, kAddBytes, true, 50, "a long pause: sends at once"},
  };
  ReporterPtr r = Make();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    clock.Advance(s.advance_ms * kMs);
    switch (s.op) {
      case kAddBytes: AddBytes(r, 10); break;
      case kAddItems: AddItems(r, 1); break;
      case kSetPhase: SetPhase(r, Phase::kVerifying); break;
      case kSetPath: SetPath(r, "x"); break;
      case kSetTotals: SetTotals(r, 2000, 20); break;
    }
    std::vector<Progress> got = Drain(*ch);
    ASSERT_EQ(got.size(), s.sent ? 1u : 0u);
    if (s.sent) {
      EXPECT_EQ(got[0].BytesDone, s.bytes);
    }
  }
}

TEST_F(ReporterTest, FarClockOriginStillSendsFirstAndThrottles) {
  // Starts 150 ms below the largest value and ends 50 ms below it. The first AddBytes sends, the
  // second at the same instant is throttled, and the third 100 ms later sends, for two snapshots.
  clock.now = INT64_MAX - 150 * kMs;  // differences near the top of the range must not overflow
  ReporterPtr r = Make();
  AddBytes(r, 1);
  AddBytes(r, 1);
  clock.Advance(100 * kMs);
  AddBytes(r, 1);
  EXPECT_EQ(Drain(*ch).size(), 2u);
}

TEST_F(ReporterTest, ZeroIntervalSendsEveryUpdate) {
  // With a zero interval, every AddBytes and AddItems is due, so each call sends.
  ReporterPtr r = Make(1000, 10, 0ns);
  AddBytes(r, 1);
  AddBytes(r, 1);
  AddItems(r, 1);
  std::vector<Progress> got = Drain(*ch);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].BytesDone, 2);
  EXPECT_EQ(got[2].ItemsDone, 1);
}

TEST_F(ReporterTest, ConcurrentWorkersSendOncePerInterval) {
  ReporterPtr r = Make();
  constexpr int kThreads = 8, kAdds = 2000;
  // Each burst has 8 threads add 2000 bytes and 2000 items apiece. The jthreads join when the
  // vector is destroyed at the end of the lambda, so the drain afterwards sees all the work. Two
  // bursts total 2 × 8 × 2000 = 32000.
  auto burst = [&] {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kAdds; ++i) {
          AddBytes(r, 1);
          AddItems(r, 1);
        }
      });
    }
  };
  burst();
  EXPECT_EQ(Drain(*ch).size(), 1u) << "the clock stood still: only the first caller may send";
  clock.Advance(100 * kMs);
  burst();
  EXPECT_EQ(Drain(*ch).size(), 1u);

  Flush(r, Context::Background());
  std::vector<Progress> last = Drain(*ch);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].BytesDone, 2 * kThreads * kAdds);
  EXPECT_EQ(last[0].ItemsDone, 2 * kThreads * kAdds);
}

TEST_F(ReporterTest, SnapshotCarriesEveryCounter) {
  // The constructor's totals are replaced by SetTotals. The first snapshot still shows the
  // starting scanning phase.
  ReporterPtr r = Make(5000, 7);
  SetTotalsFinal(r, false);
  SetTotals(r, 9000, 12);
  SetPath(r, "폴더/파일.txt");
  AddItems(r, 3);
  AddBytes(r, 123);
  SetPhase(r, Phase::kCompressing);
  std::vector<Progress> got = Drain(*ch);
  ASSERT_EQ(got.size(), 2u);  // AddItems sent first; AddBytes came too early

  EXPECT_EQ(got[0].CurrentPath, "폴더/파일.txt");
  EXPECT_EQ(got[0].Phase, Phase::kScanning);
  EXPECT_EQ(got[0].ItemsDone, 3);
  EXPECT_EQ(got[0].BytesDone, 0);
  EXPECT_EQ(got[0].BytesTotal, 9000);
  EXPECT_EQ(got[0].ItemsTotal, 12);
  EXPECT_FALSE(got[0].TotalsFinal);

  EXPECT_EQ(got[1].Phase, Phase::kCompressing);
  EXPECT_EQ(got[1].CurrentPath, "") << "a phase change clears the current path";
  EXPECT_EQ(got[1].BytesDone, 123);

  SetTotalsFinal(r, true);
  SetPath(r, "b");
  Flush(r, Context::Background());
  got = Drain(*ch);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].TotalsFinal);
  EXPECT_EQ(got[0].CurrentPath, "b");
}

TEST_F(ReporterTest, NewReporterStartsWithFinalTotals) {
  // NewReporter uses the real clock, but a phase change sends regardless of time, so the test
  // needs no clock control.
  ReporterPtr r = NewReporter(ch, 77, 3);
  SetPhase(r, Phase::kExtracting);
  std::vector<Progress> got = Drain(*ch);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].BytesTotal, 77);
  EXPECT_EQ(got[0].ItemsTotal, 3);
  EXPECT_TRUE(got[0].TotalsFinal);
  EXPECT_EQ(got[0].Phase, Phase::kExtracting);
}

TEST_F(ReporterTest, FullQueueDropsWithoutBlocking) {
  // With one slot filled by the first send, later sends fail instead of blocking, and the queued
  // snapshot keeps its old values.
  ch = std::make_shared<ProgressChan>(1);
  ReporterPtr r = Make();
  AddBytes(r, 1);  // fills the queue
  clock.Advance(200 * kMs);
  AddBytes(r, 1);                   // due, but dropped
  SetPhase(r, Phase::kFinalizing);  // dropped too
  std::vector<Progress> got = Drain(*ch);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].BytesDone, 1);
  EXPECT_EQ(got[0].Phase, Phase::kScanning);
}

TEST_F(ReporterTest, FlushWaitsUntilTheConsumerTakesIt) {
  ch = std::make_shared<ProgressChan>(1);
  ReporterPtr r = Make();
  SetPhase(r, Phase::kExtracting);  // fills the queue
  AddBytes(r, 500);                 // throttled send dropped: the queue is full

  // The slot holds the 0-byte phase snapshot. Flush of the 500-byte state must block until Recv
  // frees the slot, and then it lands.
  auto flushed = std::async(std::launch::async, [&] { Flush(r, Context::Background()); });
  EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout) << "Flush must wait for room";

  std::optional<Progress> first = ch->Recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->BytesDone, 0);
  ASSERT_EQ(flushed.wait_for(10s), std::future_status::ready);
  std::optional<Progress> final_state = ch->TryRecv();
  ASSERT_TRUE(final_state);
  EXPECT_EQ(final_state->BytesDone, 500);
}

TEST_F(ReporterTest, FlushGivesUpWhenCancelled) {
  ch = std::make_shared<ProgressChan>(1);
  ReporterPtr r = Make();
  SetPhase(r, Phase::kExtracting);
  AddBytes(r, 500);

  // Cancelling the scope makes the blocked Flush return without queueing its snapshot.
  CancelScope scope(Context::Background());
  auto flushed = std::async(std::launch::async, [&] { Flush(r, scope.Ctx()); });
  EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout);
  scope.Cancel();
  ASSERT_EQ(flushed.wait_for(10s), std::future_status::ready);
  std::vector<Progress> got = Drain(*ch);
  ASSERT_EQ(got.size(), 1u) << "the cancelled snapshot is dropped";
  EXPECT_EQ(got[0].BytesDone, 0);

  Flush(r, scope.Ctx());  // already cancelled, queue has room: either outcome is allowed, but it must not block
  ch->Close();
  Flush(r, Context::Background());  // a closed queue takes nothing and does not block
}

// Each sample moves the clock, adds bytes and takes a snapshot; the speed is
// the estimate that snapshot carries.
TEST_F(ReporterTest, SpeedIsSmoothedPerSample) {
  struct Sample {
    int64_t advance_ms;
    int64_t bytes;
    double speed;
    const char* why;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
  };
  // The estimate is 0.3 × rate + 0.7 × old, where rate is the bytes since the last sample divided
  // by the time since it. Gaps of 0.05 s or less keep the estimate and the sample point. At 1040
  // ms the 1 MB waits, so at 1500 ms the rate is 1 MB / 0.5 s = 2 MB/s and the estimate becomes
  // 10.4 MB/s.
  const Case cases[] = {
      {"smoothing",
       {
           {500, 10'000'000, 20e6, "the first sample is taken as it is"},
           {500, 0, 14e6, "0.3 x 0 + 0.7 x 20 MB/s"},
           {40, 1'000'000, 14e6, "40 ms is too short: the estimate stays"},
           {10, 0, 14e6, "50 ms is still not more than 0.05 s"},
           {450, 0, 0.3 * 2e6 + 0.7 * 14e6, "1 MB over the 0.5 s since the last sample"},
       }},
      {"zero estimate restarts",
       {
           {500, 0, 0, "nothing done: rate 0"},
           {500, 4'000'000, 8e6, "an estimate of exactly 0 takes the new rate as it is"},
           {1000, 0, 0.7 * 8e6, "smoothed again"},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.now = 0;
    // With an interval of one hour, only the first AddBytes of each run sends on its own. Every
    // other snapshot comes from Flush.
    ReporterPtr r = Make(0, 0, 1h);  // only Flush and the first AddBytes sample the clock
    for (const Sample& s : c.samples) {
      SCOPED_TRACE(s.why);
      clock.Advance(s.advance_ms * kMs);
      if (s.bytes > 0) AddBytes(r, s.bytes);  // a throttled send at the same instant samples the same state
      Flush(r, Context::Background());
      std::vector<Progress> got = Drain(*ch);
      ASSERT_FALSE(got.empty());
      EXPECT_NEAR(got.back().Speed, s.speed, 1e-3);
    }
  }
}

TEST(PhaseTest, Text) {
  const std::pair<int, const char*> cases[] = {
      {0, "scanning"}, {1, "compressing"}, {2, "extracting"}, {3, "verifying"},
      {4, "finalizing"}, {5, "waiting"},   {7, "unknown"}, {-1, "unknown"},
  };
  // Values outside 0 to 5, negatives included, print as unknown.
  for (const auto& [value, text] : cases) EXPECT_EQ(ToString(static_cast<Phase>(value)), text) << value;
}

// A sink that takes at most `accept` bytes per call and then fails.
class ShortWriter final : public io::Writer {
 public:
  explicit ShortWriter(size_t accept) : accept_(accept) {}
  // Takes the whole buffer when it fits. Otherwise it reports accept_ bytes taken along with
  // ErrShortWrite.
  io::IoResult Write(std::span<const std::byte> p) override {
    if (p.size() <= accept_) return {p.size(), {}};
    return {accept_, io::ErrShortWrite};
  }

 private:
  size_t accept_;
};

TEST_F(ReporterTest, CountingWriterCountsOnlyWhatTheSinkTook) {
  struct Case {
    size_t accept;
    size_t write;
    size_t n;
    bool err;
  };
  const Case cases[] = {
      {100, 40, 40, false},
      {10, 40, 10, true},  // a partial write counts its part
      {0, 40, 0, true},    // nothing taken: nothing counted
      {100, 0, 0, false},
  };
  for (const Case& c : cases) {
    // The trace encodes both sizes: accept 10 and write 40 give 10040.
    SCOPED_TRACE(c.accept * 1000 + c.write);
    // A zero interval and the drain before Flush leave the flushed snapshot as the only one
    // checked, carrying the counted bytes.
    ReporterPtr r = Make(0, 0, 0ns);
    ShortWriter sink(c.accept);
    CountingWriter w(sink, r);
    const std::string data(c.write, 'x');
    io::IoResult res = w.Write(io::AsBytes(data));
    EXPECT_EQ(res.n, c.n);
    EXPECT_EQ(bool(res.err), c.err);
    if (c.err) {
      EXPECT_TRUE(res.err == io::ErrShortWrite) << "the sink's error passes unchanged";
    }
    Drain(*ch);
    Flush(r, Context::Background());
    std::vector<Progress> got = Drain(*ch);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].BytesDone, static_cast<int64_t>(c.n));
  }
}

}  // namespace
}  // namespace qv::archive

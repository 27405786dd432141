// The pass that extraction and test share: entries that another entry's
// stop cuts short are counted by one rule in both operations, and a pass of
// one worker, read on the caller's thread, stops and counts as the worker
// road does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/extract.h"
#include "app/fake_reader.h"
#include "app/verify.h"
#include "base/context.h"
#include "support/temp_dir.h"

namespace qv::app {
namespace {

using testing::FakeArchive;
using testing::FakeReader;

// Three members, each large enough to travel alone to its own worker: "bad"
// fails at its end, but only once both others are being read, and they then
// go on slowly, so the stop always finds them in the middle.
struct StopFixture {
  FakeArchive a;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool failed = false;

  StopFixture() {
    a.chunk = 4096;
    a.File("bad", "x").end_err = archive::ErrCorrupt;
    a.Filled("slow1", 1 << 20, 's');
    a.Filled("slow2", 1 << 20, 't');
    // A member of 1 MiB is too costly to share a pipeline batch: each of the
    // two goes to a worker of its own.
    a.on_read = [this](const std::string& path, int64_t offset) {
      std::unique_lock lock(mu);
      if (path == "bad") {
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; });
        return;
      }
      if (offset == 0) {
        ++started;
        cv.notify_all();
      }
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return failed; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }

  // Called with every event: the first failure lets the others go on.
  void Saw(const EntryEvent& ev, CancelScope* cancel) {
    if (ev.Path != "bad") return;
    if (cancel != nullptr) cancel->Cancel();
    {
      std::lock_guard lock(mu);
      failed = true;
    }
    cv.notify_all();
  }
};

// An extraction into dest as it is, with no size limit or marks to get in
// the way of what a run's stops do.
ExtractOptions ExtractHere(const std::string& dest, int threads, archive::ErrorAction policy) {
  ExtractOptions o = DefaultExtractOptions();
  o.Dest = dest;
  o.Layout = Layout::kHere;
  o.Bomb.MaxTotalSize = -1;
  o.MotW = false;
  o.Threads = threads;
  o.OnError = policy;
  return o;
}

struct Counts {
  int failed = 0;
  int done = 0;
  int canceledErrors = 0;
  Error err;
};

TEST(PlanRunnerTest, EntriesCutShortCountTheSameInExtractionAndTest) {
  struct Case {
    const char* name;
    archive::ErrorAction policy;
    bool callerCancels;  // under skip nothing stops the pass but the caller
    int wantFailed;      // the bad entry, plus those the stop cut short when they count
  };
  for (const Case& c : {
           Case{"abort: the bad entry stops the pass", archive::ErrorAction::kAbort, false, 3},
           Case{"skip: the caller stops the pass", archive::ErrorAction::kSkip, true, 1},
       }) {
    SCOPED_TRACE(c.name);
    Counts got[2];
    for (int op = 0; op < 2; ++op) {
      SCOPED_TRACE(op == 0 ? "extract" : "test");
      StopFixture f;
      CancelScope scope(Context::Background());
      CancelScope* cancel = c.callerCancels ? &scope : nullptr;
      auto shared = std::shared_ptr<FakeArchive>(&f.a, [](FakeArchive*) {});
      FakeReader r(shared);
      Counts& n = got[op];
      auto countErrors = [&n](const std::vector<archive::ErrEntry>& errors) {
        for (const auto& e : errors) n.canceledErrors += Is(e.Err, ErrContextCanceled) ? 1 : 0;
      };
      if (op == 0) {
        testutil::TempDir tmp;
        ExtractOptions o = ExtractHere(tmp.path().string(), 3, c.policy);
        o.OnEntry = [&](const EntryEvent& ev) { f.Saw(ev, cancel); };
        auto [res, err] = Extract(scope.Ctx(), r, "fake.bin", o);
        n = Counts{.failed = res.Failed, .done = res.Files, .err = err};
        countErrors(res.Errors);
      } else {
        VerifyOptions o;
        o.Threads = 3;
        o.OnError = c.policy;
        o.OnEntry = [&](const EntryEvent& ev) { f.Saw(ev, cancel); };
        auto [res, err] = Verify(scope.Ctx(), r, o);
        n = Counts{.failed = res.Failed, .done = res.OK, .err = err};
        countErrors(res.Errors);
      }
      ASSERT_TRUE(n.err);
      EXPECT_EQ(n.failed, c.wantFailed);
      EXPECT_EQ(n.canceledErrors, c.wantFailed - 1);
      EXPECT_EQ(n.done, 0);
    }
    EXPECT_EQ(got[0].failed, got[1].failed);
    EXPECT_EQ(got[0].canceledErrors, got[1].canceledErrors);
  }
}

// With one worker the entries are read in plan order on the caller's
// thread: a stop reads nothing further and counts nothing after it.
TEST(PlanRunnerTest, OneWorkerStopsAndCountsAsTheWorkerRoad) {
  struct Case {
    const char* name;
    archive::ErrorAction policy;
    bool cancelAtFirst;  // the caller stops the pass on the first event
    int wantDone, wantFailed, wantOpens;
    bool wantErr;
  };
  for (const Case& c : {
           Case{"abort: the bad entry ends the pass", archive::ErrorAction::kAbort, false, 1, 1, 2, true},
           Case{"skip: the pass goes on past it", archive::ErrorAction::kSkip, false, 2, 1, 3, false},
           Case{"the caller's stop: nothing more is read", archive::ErrorAction::kSkip, true, 1, 0, 1, true},
       }) {
    SCOPED_TRACE(c.name);
    for (int op = 0; op < 2; ++op) {
      SCOPED_TRACE(op == 0 ? "extract" : "test");
      FakeArchive a;
      a.File("a", "first");
      a.File("bad", "second").end_err = archive::ErrCorrupt;
      a.File("c", "third");
      auto shared = std::shared_ptr<FakeArchive>(&a, [](FakeArchive*) {});
      FakeReader r(shared);
      CancelScope scope(Context::Background());
      std::vector<std::string> seen;
      const std::thread::id caller = std::this_thread::get_id();
      bool elsewhere = false;
      auto onEntry = [&](const EntryEvent& ev) {
        seen.push_back(ev.Path);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        if (c.cancelAtFirst) scope.Cancel();
      };
      int done = 0, failed = 0;
      Error err;
      if (op == 0) {
        testutil::TempDir tmp;
        ExtractOptions o = ExtractHere(tmp.path().string(), 1, c.policy);
        o.OnEntry = onEntry;
        auto [res, e] = Extract(scope.Ctx(), r, "fake.bin", o);
        done = res.Files, failed = res.Failed, err = e;
      } else {
        VerifyOptions o;
        o.Threads = 1;
        o.OnError = c.policy;
        o.OnEntry = onEntry;
        auto [res, e] = Verify(scope.Ctx(), r, o);
        done = res.OK, failed = res.Failed, err = e;
      }
      EXPECT_EQ(done, c.wantDone);
      EXPECT_EQ(failed, c.wantFailed);
      EXPECT_EQ(a.opens.load(), c.wantOpens);
      EXPECT_EQ(static_cast<bool>(err), c.wantErr);
      EXPECT_FALSE(elsewhere);
      const std::vector<std::string> all{"a", "bad", "c"};
      EXPECT_EQ(seen, std::vector<std::string>(all.begin(), all.begin() + (c.wantDone + c.wantFailed)));
    }
  }
}

}  // namespace
}  // namespace qv::app

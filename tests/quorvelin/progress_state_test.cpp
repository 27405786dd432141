/*
 * Tests progressState, which turns engine progress snapshots into the view for one job or a batch.
 * Also tests the helpers that derive a batch's label, action and per-job weights. A ManualClock
 * drives elapsed time, so waiting notes appear only after explicit Advance calls. The last test
 * runs runAll with a fake engine and window to show that one job's queued snapshots never reach
 * the state during the next job.
 */
#include "quorvelin/progress_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_window.h"
#include "quorvelin/job_runner_internal.h"

namespace qv::quorvelin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeEngine;
using testing::FakeWindow;
using testing::ManualClock;
using testing::WindowRecord;

// An extracting snapshot at a path and byte count; speed defaults to 0.
archive::Progress at(std::string path, int64_t bytes, double speed = 0) {
  archive::Progress p;
  p.Phase = archive::Phase::kExtracting;
  p.CurrentPath = std::move(path);
  p.BytesDone = bytes;
  p.Speed = speed;
  return p;
}

// The waiting note counts seconds since BytesDone last changed; a change of speed alone does not
// restart it.
TEST(ProgressState, StillTimeCountsFromTheLastMove) {
  ManualClock clock;
  progressState s(clock);
  s.setProgress(at("a", 10));
  clock.Advance(seconds(3));
  // A new speed alone is no movement.
  s.setProgress(at("a", 10, 99));
  EXPECT_EQ(s.currentView("a.zip", "풀기").Speed, "저장 장치를 기다리고 있습니다 · 3초");
  // One more byte counts as movement and clears the note.
  s.setProgress(at("a", 11));
  EXPECT_EQ(s.currentView("a.zip", "풀기").Speed, "");
  clock.Advance(seconds(2));
  EXPECT_EQ(s.currentView("a.zip", "풀기").Speed, "저장 장치를 기다리고 있습니다 · 2초");
  // Each job starts afresh.
  s.beginJob(0);
  EXPECT_EQ(s.last().CurrentPath, "");
  EXPECT_EQ(s.currentView("a.zip", "풀기").Speed, "");
}

TEST(ProgressState, BatchPositionAndWeights) {
  ManualClock clock;
  std::vector<job> jobs(3);
  jobs[0].archivePath = "/x/a.zip";
  jobs[1].archivePath = "/x/b.zip";
  jobs[2].compress = true;
  jobs[2].archivePath = "/x/c.zip";
  const std::vector<std::string> labels{"a.zip", "b.zip", "c.zip"};
  // Weights 1000, 3000 and 0 make a total of 4000. The label and action count jobs because one of
  // them compresses.
  progressState s(clock, batchLabel(jobs), batchAction(jobs), labels, {1000, 3000, 0});
  EXPECT_EQ(s.label(), "작업 3개");
  EXPECT_EQ(s.action(), "처리");
  // Starting job 1 and ending job 0 counts all of job 0's weight as done.
  s.beginJob(1);
  s.endJob(0);
  s.endJob(7);  // outside the batch: ignored
  archive::Progress half = at("b/x", 1500);
  half.BytesTotal = 3000;
  half.TotalsFinal = true;
  s.setProgress(half);
  clock.Advance(seconds(10));
  const view v = s.currentView(s.label(), s.action());
  EXPECT_EQ(v.Title, "62% · 작업 3개 처리");  // (1000 + 1500) / 4000
  EXPECT_EQ(v.FileName, "b.zip");
  // 2500 bytes done reads 2.4 KB and the 4000 total reads 3.9 KB, both divided by 1024.
  EXPECT_EQ(v.Counts, "2 / 3 번째 · 2.4 KB / 3.9 KB");
  EXPECT_EQ(v.Speed, "저장 장치를 기다리고 있습니다 · 10초");

  // Cancelling changes only the title; the state is done only after finish stores an outcome.
  s.setCanceling();
  EXPECT_EQ(s.currentView(s.label(), s.action()).Title, "취소 중 · 작업 3개");
  EXPECT_FALSE(s.isDone());
  s.finish(outcome{"완료 · x", "", "", "", false, 0});
  EXPECT_TRUE(s.isDone());
  EXPECT_EQ(s.result().Title, "완료 · x");
}

// The label is the last path part, split on backslashes too, with a trailing slash ignored.
// Several jobs show a count, worded by whether any of them compresses.
TEST(ProgressState, JobValues) {
  std::vector<job> one(1);
  one[0].archivePath = "C:\\in\\data.tar.gz";
  EXPECT_EQ(batchLabel(one), "data.tar.gz");
  EXPECT_EQ(batchAction(one), "풀기");
  std::vector<job> two(2, one[0]);
  EXPECT_EQ(batchLabel(two), "아카이브 2개");
  two[1].compress = true;
  EXPECT_EQ(batchLabel(two), "작업 2개");
  EXPECT_EQ(jobAction(two[1]), "만들기");
  EXPECT_EQ(jobLabel(job{.archivePath = "/a/b/"}), "b");

  // Weights come from the archive's size; folders, missing files and new
  // archives weigh nothing.
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/quorvelin-weight.bin";
  {
    std::ofstream f(file, std::ios::binary);
    f << std::string(1234, 'x');
    ASSERT_TRUE(f.good());
  }
  // Only an existing file being extracted weighs its size. A compress job, a folder and a missing
  // path weigh 0.
  EXPECT_EQ(jobWeight(job{.archivePath = file}, vfs::Default()), 1234);
  EXPECT_EQ(jobWeight(job{.compress = true, .archivePath = file}, vfs::Default()), 0);
  EXPECT_EQ(jobWeight(job{.archivePath = dir}, vfs::Default()), 0);
  EXPECT_EQ(jobWeight(job{.archivePath = file + ".missing"}, vfs::Default()), 0);
  vfs::Default().Remove(file);
}

// Many engine threads send progress while the job runs; the job's queue is
// drained completely before the next job begins, so nothing of job 1 shows
// up during job 2.
TEST(ProgressState, NoMessageOutlivesItsJob) {
  constexpr int kThreads = 4;
  constexpr int kMessages = 10000;
  ManualClock clock;
  auto rec = std::make_shared<WindowRecord>();
  FakeWindow win(rec, nullptr);
  std::vector<job> jobs(2);
  jobs[0].archivePath = "job1.zip";
  jobs[1].archivePath = "job2.zip";
  progressState state(clock, "아카이브 2개", "풀기", {"job1.zip", "job2.zip"}, {0, 0});
  FakeEngine engine;
  std::atomic<int> stale{0};
  // Each job starts kThreads senders. Job 2 also starts a watcher that counts every time the
  // state's last path still begins with job1.zip.
  engine.extract = [&](const Context&, std::string_view path, app::ExtractOptions& o) {
    const std::string tag(path);
    std::atomic<bool> sending{true};
    std::thread watcher;
    if (tag == "job2.zip") {
      watcher = std::thread([&] {
        while (sending) {
          if (state.last().CurrentPath.rfind("job1.zip", 0) == 0) ++stale;
          // Leave the lock to the drain most of the time.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    }
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        // As the engine's reporter does: snapshots never block and are
        // dropped when the queue is full; the last one waits.
        for (int i = 0; i + 1 < kMessages; ++i) o.Progress->TrySend(at(tag + "/" + std::to_string(t), i));
        o.Progress->Send(at(tag + "/" + std::to_string(t), kMessages));
      });
    }
    for (auto& s : senders) s.join();
    sending = false;
    if (watcher.joinable()) watcher.join();
    return std::pair{app::ExtractResult{}, Error()};
  };
  // A zero stale count and job 2's path as the final one show job 1's queue was drained before job
  // 2 began.
  const outcome o = runAll(Context::Background(), state, win, engine, jobs);
  EXPECT_EQ(o.Exit, 0);
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(state.last().CurrentPath.rfind("job2.zip", 0), 0u);
}

}  // namespace
}  // namespace qv::quorvelin

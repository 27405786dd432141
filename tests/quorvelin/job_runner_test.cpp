/*
 * Tests runJobs and runModalJob against FakeUI, ManualClock and FakeEngine. A job that ends before
 * the window's delay shows no window, and an outcome worth keeping then becomes one message box. A
 * job that lasts shows the window with progress driven by timer ticks. Each tick advances the
 * shared clock by 100 ms, so the test decides when the delay passes. Cancel, background and
 * conflict paths are checked through the order of calls in the window's log. The pure helpers that
 * build engine options, turn results into outcomes and write views are tested directly.
 */
#include "quorvelin/job_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fake_window.h"
#include "quorvelin/job_runner_internal.h"

namespace qv::quorvelin {
namespace {

using archive::Progress;
using std::chrono::milliseconds;
using testing::FakeEngine;
using testing::FakeUI;
using testing::FakeWindow;
using testing::ManualClock;
using testing::WindowRecord;

// A job with only its archive path set, which the runner treats as an extraction.
job extractJob(std::string path) {
  job j;
  j.archivePath = std::move(path);
  return j;
}

// One file and 10 bytes under /out; these numbers show up in the partial box's lines.
app::ExtractResult done() {
  app::ExtractResult r;
  r.Root = "/out";
  r.Files = 1;
  r.Bytes = 10;
  return r;
}

// One skipped file makes the result partial, which exits with 1 and is kept for the user.
app::ExtractResult partial() {
  app::ExtractResult r = done();
  r.Skipped = 1;
  return r;
}

app::ExtractResult canceled() {
  app::ExtractResult r;
  r.Canceled = true;
  return r;
}

// 400 of 1000 bytes with final totals, which becomes a 40% title and taskbar value 400.
Progress fortyPercent() {
  Progress p;
  p.Phase = archive::Phase::kExtracting;
  p.CurrentPath = "d/f.txt";
  p.BytesDone = 400;
  p.BytesTotal = 1000;
  p.TotalsFinal = true;
  return p;
}

// Blocks until the test's UI side releases it, or the context is cancelled.
void waitFor(const Signal& s, const Context& ctx) {
  while (!s.IsSet() && !ctx.Done()) std::this_thread::sleep_for(milliseconds(1));
}

// Returns log.size() when the text is missing. EXPECT_LT(indexOf(x), size) therefore checks that x
// is present, and an order check fails when its first text is missing.
size_t indexOf(const std::vector<std::string>& log, const std::string& s) {
  return static_cast<size_t>(std::find(log.begin(), log.end(), s) - log.begin());
}

class Runner : public ::testing::Test {
 protected:
  // Lets the fake engine's job last beyond the window's delay, so the
  // runner shows the window.
  void outlastDelay() { clock.Advance(milliseconds(450)); }

  // One clock is shared by the runner's delay and the fake windows' ticks; the file system is the
  // real default one.
  runnerEnv env() { return runnerEnv{&ui, &clock, &engine, &vfs::Default()}; }

  ManualClock clock;
  FakeUI ui{&clock};
  FakeEngine engine;
};

// The engine returns before the clock moves, so the delay never passes: no show, no box, and the
// window is closed. Its title uses the archive's base name.
TEST_F(Runner, QuickSuccessShowsNothing) {
  engine.extract = [](const Context&, std::string_view, app::ExtractOptions&) {
    return std::pair{done(), Error()};
  };
  EXPECT_EQ(runJobs(env(), {extractJob("/a/a.zip")}), 0);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_FALSE(ui.window->has("show"));
  EXPECT_TRUE(ui.window->has("close"));
  EXPECT_TRUE(ui.window->has("new a.zip 풀기"));
}

// A quick result worth keeping becomes one box of kind, title and lines, and the window is never
// shown. A partial result exits with 1 and a failure with 3.
TEST_F(Runner, QuickKeptOutcomeIsOneBox) {
  const struct {
    const char* why;
    std::pair<app::ExtractResult, Error> result;
    int exit;
    const char* box;
  } cases[] = {
      {"partial: warning icon", {partial(), Error()}, 1,
       "48 일부만 풀었습니다 · a.zip\n/out 에 풀었습니다\n파일 1개, 폴더 0개, 10 B\n건너뜀 1개, 실패 0개"},
      {"failed: error icon, the empty third line dropped", {app::ExtractResult{}, NewError("망가짐")}, 3,
       "16 실패 · a.zip\n풀지 못했습니다.\n망가짐"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ui.boxes.clear();
    // c is captured by reference; runJobs returns before the loop moves on.
    engine.extract = [&](const Context&, std::string_view, app::ExtractOptions&) { return c.result; };
    EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), c.exit);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{c.box});
    EXPECT_FALSE(ui.window->has("show"));
  }
}

// When the window cannot be made, the runner shows an error box carrying the error's text, exits
// with 3 and never calls the engine.
TEST_F(Runner, WindowThatCannotBeMade) {
  ui.failWith = NewError("no class");
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 3);
  EXPECT_EQ(ui.boxes, std::vector<std::string>{"16 다온함\n창을 만들지 못했습니다.\n\nno class"});
  EXPECT_TRUE(engine.calls.empty());

  // The empty title shows the body never ran, even though it would have returned "x".
  const outcome o = runModalJob(env(), "a.zip", "검사", [](JobWindow&, const Context&, archive::ProgressSink) {
    return outcome{"x", "", "", "", false, 0};
  });
  EXPECT_EQ(o.Exit, 3);
  EXPECT_EQ(o.Title, "");
}

// At 399 ms the window must still be hidden. The 20 ms of real sleep gives the runner time to act
// too early, and 1 ms more then reaches the delay. holdWakeTicks = 3 holds the end-of-work wake
// for three ticks, so the test sees what those ticks write.
TEST_F(Runner, SlowJobShowsAtTheDelayAndStopsTickingOnceDone) {
  Signal release;
  bool shownEarly = false;
  engine.extract = [&](const Context& ctx, std::string_view, app::ExtractOptions& o) {
    clock.Advance(milliseconds(399));
    std::this_thread::sleep_for(milliseconds(20));
    shownEarly = ui.window->has("show");
    clock.Advance(milliseconds(1));
    o.Progress->Send(fortyPercent());
    waitFor(release, ctx);
    return std::pair{done(), Error()};
  };
  ui.prepare = [&](WindowRecord& rec) {
    rec.holdWakeTicks = 3;
    rec.idle = [&] {
      // Run ticks until the progress reached the window, then let the job end.
      if (rec.has("title 40% · a.zip 풀기")) release.Set();
      // Ticks only while under 10000, so the idle step stops driving the timer past that.
      if (rec.ticks < 10000) ui.last->tick(&clock);
    };
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 0);
  EXPECT_FALSE(shownEarly);
  const auto log = ui.window->snapshot();
  // Callbacks and the timer are in place before the window shows.
  EXPECT_LT(indexOf(log, "timer 100"), indexOf(log, "show"));
  EXPECT_LT(indexOf(log, "show"), indexOf(log, "run"));
  EXPECT_LT(indexOf(log, "title 40% · a.zip 풀기"), log.size());
  // The first line is the current path's base name, and the second is bytes done over total.
  EXPECT_TRUE(ui.window->has("lines f.txt|400 B / 1000 B|"));
  EXPECT_TRUE(ui.window->has("taskbar 400"));
  // Once the work is done the ticks write nothing; the outcome ends the
  // window, and no view is written after it.
  const size_t end = indexOf(log, "title 완료 · a.zip");
  ASSERT_LT(end, log.size());
  const size_t held = indexOf(log, "wake held");
  ASSERT_LT(held, end);
  // A tick already under way when the work ended may still finish its
  // view; every tick that starts later must not.
  const size_t nextTick = static_cast<size_t>(std::find(log.begin() + held, log.end(), "tick") - log.begin());
  ASSERT_LT(nextTick, end);
  // rfind with position 0 is a starts-with test for a title write.
  for (size_t i = nextTick; i < end; ++i) EXPECT_NE(log[i].rfind("title", 0), 0u) << log[i];
  EXPECT_LT(indexOf(log, "timer stop"), end);
  for (size_t i = end + 1; i < log.size(); ++i) EXPECT_NE(log[i].rfind("title", 0), 0u) << log[i];
  EXPECT_TRUE(ui.window->has("taskbar-state 0"));
  EXPECT_TRUE(ui.window->has("close"));
  // A quiet successful outcome closes the window instead of leaving it finished.
  EXPECT_FALSE(ui.window->has("finish"));
  EXPECT_TRUE(ui.boxes.empty());
}

// Cancel is pressed at the second tick. The engine runs until its context is done and returns a
// cancelled result, which exits with 130 with no box and no finished window.
TEST_F(Runner, CancelEndsSilentlyWith130) {
  engine.extract = [&](const Context& ctx, std::string_view, app::ExtractOptions&) {
    outlastDelay();
    while (!ctx.Done()) std::this_thread::sleep_for(milliseconds(1));
    return std::pair{canceled(), Error()};
  };
  ui.prepare = [&](WindowRecord& rec) {
    rec.idle = [&] {
      // The runner turns the cancel button off once pressed, so checking for "cancel off" presses
      // it only once.
      if (rec.ticks == 2 && !rec.has("cancel off")) rec.onCancel();
      // Ticks directly and never presses Close, so the runner must close the window itself.
      ui.last->tick(&clock);
    };
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 130);
  EXPECT_TRUE(ui.window->has("cancel off"));
  EXPECT_TRUE(ui.window->has("title 취소 중 · a.zip") || ui.window->has("title 취소함 · a.zip"));
  EXPECT_FALSE(ui.window->has("finish"));
  EXPECT_TRUE(ui.boxes.empty());
}

// A batch of three whose second job is cancelled: the third never starts. The window stays
// finished with a summary counting archives, and the taskbar state is set to 4.
TEST_F(Runner, BatchCancelledInItsSecondJobKeepsTheSummary) {
  engine.extract = [&](const Context& ctx, std::string_view path, app::ExtractOptions&) {
    if (path == "a.zip") return std::pair{done(), Error()};
    outlastDelay();
    while (!ctx.Done()) std::this_thread::sleep_for(milliseconds(1));
    return std::pair{canceled(), Error()};
  };
  ui.prepare = [&](WindowRecord& rec) {
    rec.idle = [&] {
      if (rec.ticks == 2 && !rec.has("cancel off")) rec.onCancel();
      // The default step closes the window once it is finished, as its user would.
      FakeWindow::defaultIdle(rec, *ui.last, &clock);
    };
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip"), extractJob("b.zip"), extractJob("c.zip")}), 130);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"extract a.zip", "extract b.zip"}));
  EXPECT_TRUE(ui.window->has("title 취소함 · 아카이브 3개"));
  EXPECT_TRUE(ui.window->has("lines 3개 중 1개를 마치고 취소했습니다.|취소한 아카이브에서 푼 파일은 지웠습니다.|이미 마친 "
                              "것은 그대로 있습니다."));
  EXPECT_TRUE(ui.window->has("finish"));
  EXPECT_TRUE(ui.window->has("taskbar-state 4"));
}

TEST_F(Runner, LateCancelStopsTheBatchAndSaysSo) {
  // Each job finishes its work even though the cancel came: it had passed
  // its last check.
  engine.extract = [&](const Context& ctx, std::string_view, app::ExtractOptions&) {
    outlastDelay();
    while (!ctx.Done()) std::this_thread::sleep_for(milliseconds(1));
    return std::pair{done(), Error()};
  };
  ui.prepare = [&](WindowRecord& rec) {
    rec.idle = [&] {
      if (rec.ticks == 1 && !rec.has("cancel off")) rec.onCancel();
      FakeWindow::defaultIdle(rec, *ui.last, &clock);
    };
  };
  // Cancel comes at the first tick, and the engine returns a completed result once its context is
  // done.
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip"), extractJob("b.zip")}), 130);
  EXPECT_EQ(engine.calls.size(), 1u) << "the second job must not start";
  EXPECT_TRUE(ui.window->has("title 취소함 · 아카이브 2개"));
  EXPECT_TRUE(ui.window->has("finish"));

  // A single job that completed keeps its own outcome.
  engine.calls.clear();
  // The same cancel in a single job still reports its completed outcome and exits with 0.
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 0);
  EXPECT_TRUE(ui.window->has("title 완료 · a.zip"));
}

// Sending the window to the background minimizes it. A kept outcome then restores it and brings it
// to the front before finishing, and the partial result exits with 1.
TEST_F(Runner, BackgroundThenKeptOutcomeComesForward) {
  Signal release;
  engine.extract = [&](const Context& ctx, std::string_view, app::ExtractOptions&) {
    outlastDelay();
    waitFor(release, ctx);
    return std::pair{partial(), Error()};
  };
  ui.prepare = [&](WindowRecord& rec) {
    rec.idle = [&] {
      if (rec.ticks == 1 && !rec.has("minimize")) {
        rec.onBackground();
        release.Set();
      }
      FakeWindow::defaultIdle(rec, *ui.last, &clock);
    };
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 1);
  const auto log = ui.window->snapshot();
  EXPECT_LT(indexOf(log, "minimize"), indexOf(log, "restore"));
  EXPECT_LT(indexOf(log, "restore"), indexOf(log, "foreground"));
  EXPECT_LT(indexOf(log, "foreground"), indexOf(log, "finish"));
  EXPECT_LT(indexOf(log, "finish"), log.size());
  EXPECT_TRUE(ui.boxes.empty());
}

// The question comes while the window is still being set up, and it is asked only after the loop
// runs.
TEST_F(Runner, QuestionFromTheFirstMomentsAppearsWithTheWindow) {
  engine.extract = [&](const Context&, std::string_view, app::ExtractOptions& o) {
    outlastDelay();
    archive::Entry e;
    e.Path = "f.txt";
    const app::Conflict c = o.AskConflict("/out/f.txt", e, vfs::FileInfo{});
    app::ExtractResult r = done();
    if (c != app::Conflict::kOverwrite) r.Skipped = 1;
    return std::pair{r, Error()};
  };
  ui.prepare = [&](WindowRecord& rec) {
    rec.answer = [](std::string_view, const conflictText&) { return std::pair{kChoiceOverwrite, false}; };
  };
  EXPECT_EQ(runJobs(env(), {extractJob("a.zip")}), 0);
  const auto log = ui.window->snapshot();
  EXPECT_LT(indexOf(log, "run"), indexOf(log, "ask 같은 이름이 있습니다 · a.zip"));
  EXPECT_LT(indexOf(log, "ask 같은 이름이 있습니다 · a.zip"), log.size());
}

// A quick quiet modal job is never shown. A quick kept one is shown only when it finishes. A slow
// one shows at the first tick that reaches the delay.
TEST_F(Runner, ModalJobShowsOnlyWhenItLasts) {
  const outcome quiet{"완료 · a.zip", "", "", "", false, 0};
  const outcome kept{"실패 · a.zip", "검사하지 못했습니다.", "망가짐", "", true, 3};
  // Quick and quiet: never shown.
  ui.prepare = [&](WindowRecord& rec) { rec.idle = [&] { ui.last->waitForWork(); }; };
  outcome o = runModalJob(env(), "a.zip", "검사",
                          [&](JobWindow&, const Context&, archive::ProgressSink) { return quiet; });
  EXPECT_EQ(o.Title, quiet.Title);
  EXPECT_TRUE(ui.window->has("hide background"));
  EXPECT_TRUE(ui.window->has("run modal"));
  EXPECT_FALSE(ui.window->has("show"));
  EXPECT_TRUE(ui.window->has("close"));

  // Quick but kept: shown finished at the end.
  ui.prepare = [&](WindowRecord& rec) {
    rec.idle = [&] {
      if (rec.finished) {
        ui.last->Close();
      } else {
        ui.last->waitForWork();
      }
    };
  };
  o = runModalJob(env(), "a.zip", "검사", [&](JobWindow&, const Context&, archive::ProgressSink) { return kept; });
  EXPECT_EQ(o.Exit, 3);
  auto log = ui.window->snapshot();
  EXPECT_LT(indexOf(log, "show"), indexOf(log, "finish"));
  EXPECT_LT(indexOf(log, "finish"), log.size());

  // Slow: shown at the first tick 400 ms after the start.
  Signal release;
  int ticksAtShow = -1;
  ui.prepare = [&](WindowRecord& rec) {
    rec.idle = [&] {
      if (rec.shown && ticksAtShow < 0) {
        ticksAtShow = rec.ticks;
        release.Set();
      }
      FakeWindow::defaultIdle(rec, *ui.last, &clock);
    };
  };
  o = runModalJob(env(), "a.zip", "검사", [&](JobWindow&, const Context& ctx, archive::ProgressSink p) {
    p->Send(fortyPercent());
    waitFor(release, ctx);
    return quiet;
  });
  // Four ticks of 100 ms each reach the 400 ms delay.
  EXPECT_EQ(ticksAtShow, 4);
  EXPECT_EQ(o.Exit, 0);
  EXPECT_TRUE(ui.window->has("close"));
}

// The destination is empty for an archive in the working folder and is the archive's folder
// otherwise. An explicit destination or here selects kHere. The paths depend on the platform
// because the folder is split off by that platform's separators.
TEST(RunnerRecords, ExtractOptions) {
  auto sink = std::make_shared<archive::ProgressChan>(16);
  app::AskConflictFn ask = [](const std::string&, const archive::Entry&, const vfs::FileInfo&) {
    return app::Conflict::kSkip;
  };
#ifdef _WIN32
  const char* const archive = "C:\\data\\in\\a.zip";
  const char* const folder = "C:\\data\\in";
#else
  const char* const archive = "/data/in/a.zip";
  const char* const folder = "/data/in";
#endif
  const struct {
    const char* why;
    job j;
    const char* dest;
    app::Layout layout;
  } cases[] = {
      {"archive in the working folder: empty destination", extractJob("a.zip"), "", app::Layout::kSmart},
      {"the archive's folder", extractJob(archive), folder, app::Layout::kSmart},
      {"-o folder: here", [] {
         job j = extractJob("/data/a.zip");
         j.dest = "/elsewhere";
         return j;
       }(),
       "/elsewhere", app::Layout::kHere},
      {"--here", [&] {
         job j = extractJob(archive);
         j.here = true;
         return j;
       }(),
       folder, app::Layout::kHere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const app::ExtractOptions o = extractOptionsFor(c.j, sink, ask);
    EXPECT_EQ(o.Dest, c.dest);
    EXPECT_EQ(o.Layout, c.layout);
    EXPECT_TRUE(o.Select.empty());
    EXPECT_TRUE(o.SelectExact.empty());
    EXPECT_FALSE(o.Flat);
    EXPECT_EQ(o.OnConflict, app::Conflict::kAsk);
    EXPECT_NE(o.AskConflict, nullptr);
    EXPECT_EQ(o.OnError, archive::ErrorAction::kSkip);
    EXPECT_EQ(o.Bomb.MaxTotalSize, 0);
    // Bomb limits: ratio 200 and 500000 entries, while the size limits stay 0.
    EXPECT_EQ(o.Bomb.MaxRatio, 200.0);
    EXPECT_EQ(o.Bomb.MaxEntries, 500000);
    EXPECT_EQ(o.Bomb.MaxSingleFile, 0);
    EXPECT_FALSE(o.AllowBomb);
    EXPECT_TRUE(o.MotW);
    EXPECT_TRUE(o.NormalizeNFC);
    EXPECT_TRUE(o.NameEncoding.empty());
    EXPECT_TRUE(o.Password.empty()) << "this road never asks a password";
    EXPECT_FALSE(o.KeepBroken);
    EXPECT_FALSE(o.DryRun);
    EXPECT_EQ(o.Threads, 0);
    EXPECT_EQ(o.MemoryBudget, 0);
    EXPECT_EQ(o.Progress, sink);
    EXPECT_EQ(o.OnEntry, nullptr);
  }
}

// Only the inputs come from the job. Test is on, and Overwrite is off, so an existing archive
// fails the job.
TEST(RunnerRecords, CreateOptions) {
  auto sink = std::make_shared<archive::ProgressChan>(16);
  job j;
  j.compress = true;
  j.archivePath = "/data/new.zip";
  j.inputs = {"/data/a", "/data/b.txt"};
  const app::CreateOptions o = createOptionsFor(j, sink);
  EXPECT_TRUE(o.Format.empty());
  EXPECT_TRUE(o.Codec.empty());
  EXPECT_EQ(o.Level, 0);
  EXPECT_EQ(o.Inputs, j.inputs);
  EXPECT_TRUE(o.BaseDir.empty());
  EXPECT_TRUE(o.Include.empty());
  EXPECT_TRUE(o.Exclude.empty());
  EXPECT_FALSE(o.StoreExtensions.has_value());
  EXPECT_TRUE(o.NameEncoding.empty());
  EXPECT_TRUE(o.Recurse);
  EXPECT_TRUE(o.FollowSymlinks);
  EXPECT_TRUE(o.KeepAttrs);
  EXPECT_TRUE(o.Test);
  EXPECT_FALSE(o.Overwrite) << "an existing archive makes the job fail";
  EXPECT_FALSE(o.DryRun);
  EXPECT_EQ(o.OnError, archive::ErrorAction::kSkip);
  EXPECT_EQ(o.Threads, 0);
  EXPECT_EQ(o.MemoryBudget, 0);
  EXPECT_EQ(o.Progress, sink);
  EXPECT_EQ(o.OnEntry, nullptr);
}

// A compress job calls Create with the archive path. An error gives the failure title with the
// base name, the error text as Line2 and exit 3.
TEST(RunnerRecords, ExecuteTurnsResultsIntoOutcomes) {
  FakeEngine engine;
  std::string out;
  engine.create = [&](const Context&, std::string_view path, app::CreateOptions&) {
    out = std::string(path);
    app::CreateResult r;
    r.Path = "/data/new.zip";
    return std::pair{r, NewError("이미 있습니다")};
  };
  job j;
  j.compress = true;
  j.archivePath = "/data/new.zip";
  const outcome o = execute(Context::Background(), j, nullptr, nullptr, engine);
  EXPECT_EQ(out, "/data/new.zip");
  EXPECT_EQ(o.Title, "실패 · new.zip");
  EXPECT_EQ(o.Line2, "이미 있습니다");
  EXPECT_EQ(o.Exit, 3);
}

// A view with a fraction writes the title, bar, lines and taskbar value. A negative fraction
// switches to the marquee and taskbar state 1. An outcome fills the bar and sets taskbar state 0.
TEST(RunnerTexts, ApplyWritesViewAndTaskbar) {
  auto rec = std::make_shared<WindowRecord>();
  FakeWindow w(rec, nullptr);
  apply(w, view{"40% · a.zip 풀기", 0.4, "f", "c", "s"});
  apply(w, view{"a.zip 풀기", -1, "f", "", ""});
  applyOutcome(w, outcome{"완료 · a.zip", "1", "2", "3", false, 0});
  EXPECT_EQ(rec->snapshot(), (std::vector<std::string>{
                                 "title 40% · a.zip 풀기", "bar 0.400", "lines f|c|s", "taskbar 400",
                                 "title a.zip 풀기", "marquee", "lines f||", "taskbar-state 1",
                                 "title 완료 · a.zip", "bar 1.000", "lines 1|2|3", "taskbar-state 0"}));
  // The fraction is scaled by 1000 and rounded, so 0.9995 gives 999.5, which rounds to 1000, while
  // 0.0004 gives 0.4, which rounds to 0; anything above 1 is held at 1000.
  EXPECT_EQ(taskbarValue(0.9995), 1000);
  EXPECT_EQ(taskbarValue(0.0004), 0);
  EXPECT_EQ(taskbarValue(1.7), 1000);
}

}  // namespace
}  // namespace qv::quorvelin

#include "quorvelin/job_runner.h"

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/version.h"
#include "quorvelin/conflict_asker.h"
#include "quorvelin/error_texts.h"
#include "quorvelin/job_runner_internal.h"
#include "vfs/path.h"

namespace qv::quorvelin {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShowDelay{400};
constexpr milliseconds kTick{100};
constexpr size_t kQueueCapacity = 16;


// The box a window that could not be made leaves behind.
void reportNoWindow(JobUI& ui, const Error& err) {
  ui.ShowBox(kProductName, "창을 만들지 못했습니다.\n\n" + errorText(err), kBoxError);
}

// A progress queue and the thread that copies its messages into the state.
// finish() closes the queue and waits for the last message to be applied,
// so nothing of this job lands after the next job begins.
class progressDrain {
 public:
  explicit progressDrain(progressState& state)
      : queue_(std::make_shared<archive::ProgressChan>(kQueueCapacity)), thread_([this, &state] {
          while (auto p = queue_->Recv()) state.setProgress(*p);
        }) {}
  ~progressDrain() { finish(); }
  progressDrain(const progressDrain&) = delete;
  progressDrain& operator=(const progressDrain&) = delete;

  archive::ProgressSink sink() const { return queue_; }
  void finish() {
    queue_->Close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  archive::ProgressSink queue_;
  std::thread thread_;
};

std::string boxText(const outcome& o) {
  std::string text = o.Line1 + "\n" + o.Line2 + "\n" + o.Line3;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The end of a job in its window: the outcome shown, then the window closes,
// or stays, brought forward by `surface`, until the user dismisses it.
void showEnd(JobWindow& win, const outcome& o, const std::function<void()>& surface) {
  win.StopTimer();
  applyOutcome(win, o);
  if (!o.Keep) {
    win.Close();
    return;
  }
  surface();
  win.Finish();
}

// The cancel button asks once: it stops the job's token and greys out.
void wireCancel(JobWindow& win, progressState& state, CancelScope& scope) {
  win.OnCancel([&] {
    state.setCanceling();
    win.SetCancelEnabled(false);
    scope.Cancel();
  });
}

}  // namespace

runnerEnv defaultRunnerEnv(JobUI& ui) { return runnerEnv{&ui, &SystemClock(), &RealEngine(), &vfs::Default()}; }

app::CreateOptions createOptionsFor(const job& j, archive::ProgressSink progress) {
  app::CreateOptions o = app::DefaultCreateOptions();
  o.Inputs = j.inputs;
  o.Progress = std::move(progress);
  return o;
}

app::ExtractOptions extractOptionsFor(const job& j, archive::ProgressSink progress, app::AskConflictFn ask) {
  app::ExtractOptions o = app::DefaultExtractOptions();
  if (!j.dest.empty()) {
    o.Dest = j.dest;
  } else {
    // "." would be the working folder anyway; the engine takes empty as that.
    o.Dest = vfs::Dir(j.archivePath);
    if (o.Dest == ".") o.Dest.clear();
  }
  o.Layout = !j.dest.empty() || j.here ? app::Layout::kHere : app::Layout::kSmart;
  o.OnConflict = app::Conflict::kAsk;
  o.AskConflict = std::move(ask);
  o.Progress = std::move(progress);
  return o;
}

outcome execute(const Context& ctx, const job& j, archive::ProgressSink progress, app::AskConflictFn ask,
                Engine& engine) {
  const std::string label = jobLabel(j);
  if (j.failure) {
    return j.compress ? createOutcome(label, {}, j.failure) : extractOutcome(label, {}, j.failure);
  }
  if (j.compress) {
    auto [r, err] = engine.Create(ctx, j.archivePath, createOptionsFor(j, std::move(progress)));
    return createOutcome(label, r, err);
  }
  auto [r, err] = engine.ExtractPath(ctx, j.archivePath, extractOptionsFor(j, std::move(progress), std::move(ask)));
  return extractOutcome(label, r, err);
}

outcome runAll(const Context& ctx, progressState& state, JobWindow& win, Engine& engine,
               const std::vector<job>& jobs) {
  conflictAsker asker(win, jobs.empty() ? std::string() : jobLabel(jobs.front()));
  std::vector<outcome> outcomes;
  for (size_t i = 0; i < jobs.size(); ++i) {
    state.beginJob(static_cast<int>(i));
    asker.setLabel(jobLabel(jobs[i]));
    progressDrain drain(state);
    outcome o = execute(ctx, jobs[i], drain.sink(), asker.fn(), engine);
    drain.finish();
    outcomes.push_back(std::move(o));
    state.endJob(static_cast<int>(i));
    if (outcomes.back().Exit == kExitCanceled || ctx.Done()) break;
  }
  if (jobs.size() == 1) return outcomes.front();
  return batchOutcome(state.label(), static_cast<int>(jobs.size()), outcomes, ctx.Done());
}

int taskbarValue(double percent) { return static_cast<int>(std::floor(std::min(percent, 1.0) * 1000 + 0.5)); }

void apply(JobWindow& win, const view& v) {
  win.SetTitle(v.Title);
  if (v.Percent >= 0) {
    win.SetProgress(v.Percent);
  } else {
    win.SetIndeterminate();
  }
  win.SetLines(v.FileName, v.Counts, v.Speed);
  if (v.Percent < 0) {
    win.SetTaskbarState(kTaskbarIndeterminate);
  } else {
    win.SetTaskbarProgress(taskbarValue(v.Percent));
  }
}

void applyOutcome(JobWindow& win, const outcome& o) {
  win.SetTitle(o.Title);
  win.SetProgress(1.0);
  win.SetLines(o.Line1, o.Line2, o.Line3);
  win.SetTaskbarState(o.Keep ? kTaskbarError : kTaskbarNone);
}

int runJobs(const runnerEnv& env, const std::vector<job>& jobs) {
  CancelScope scope(Context::Background());
  const Context ctx = scope.Ctx();
  progressState state = newProgressState(*env.clock, jobs, *env.fs);
  const std::string label = state.label();
  const std::string action = state.action();

  auto [win, err] = env.ui->NewProgressWindow(label + " " + action);
  if (err || !win) {
    reportNoWindow(*env.ui, err);
    return kExitFailed;
  }

  // The delay counts from before the worker starts, however long the
  // thread takes to get going.
  const TimePoint began = env.clock->Now();
  Signal ended;
  std::thread worker([&, w = win.get()] {
    state.finish(runAll(ctx, state, *w, *env.engine, jobs));
    w->Wake();
    ended.Set();
  });

  if (env.clock->WaitUntil(ended, began + kShowDelay)) {
    // Done before anyone saw a window: nothing to show, or one box that
    // stays until dismissed (no loop ran, so closing the window ends
    // nothing).
    worker.join();
    win->Close();
    const outcome o = state.result();
    if (o.Keep) env.ui->ShowBox(o.Title, boxText(o), o.Exit == kExitFailed ? kBoxError : kBoxWarning);
    return o.Exit;
  }

  // Callbacks go in before the window shows and the loop starts, so a wake
  // from a worker that has just finished is still handled.
  bool minimized = false;
  JobWindow& w = *win;
  wireCancel(w, state, scope);
  w.OnBackground([&] {
    minimized = true;
    w.Minimize();
  });
  w.StartTimer(kTick, [&] {
    if (!state.isDone()) apply(w, state.currentView(label, action));
  });
  w.OnWake([&] {
    showEnd(w, state.result(), [&] {
      if (minimized) {
        w.Restore();
        w.Foreground();
      }
    });
  });

  apply(w, state.currentView(label, action));
  w.Show();
  w.Run();
  scope.Cancel();
  worker.join();
  return state.result().Exit;
}

outcome runModalJob(const runnerEnv& env, std::string_view label, std::string_view action, const jobFunc& work) {
  CancelScope scope(Context::Background());
  const Context ctx = scope.Ctx();
  const std::string lbl(label);
  const std::string act(action);

  auto [win, err] = env.ui->NewProgressWindow(lbl + " " + act);
  if (err || !win) {
    reportNoWindow(*env.ui, err);
    outcome failed;
    failed.Exit = kExitFailed;
    return failed;
  }

  progressState state(*env.clock);
  JobWindow& w = *win;
  const TimePoint started = env.clock->Now();
  Signal ended;
  std::thread worker([&] {
    progressDrain drain(state);
    outcome o = work(w, ctx, drain.sink());
    drain.finish();
    state.finish(std::move(o));
    w.Wake();
    ended.Set();
  });

  bool shown = false;
  wireCancel(w, state, scope);
  w.HideBackground();
  w.StartTimer(kTick, [&] {
    if (state.isDone()) return;
    if (!shown && env.clock->Now() - started >= kShowDelay) {
      w.Show();
      shown = true;
    }
    apply(w, state.currentView(lbl, act));
  });
  w.OnWake([&] {
    showEnd(w, state.result(), [&] {
      if (!shown) {
        w.Show();
        shown = true;
      }
      w.Foreground();
    });
  });

  w.RunModal();
  scope.Cancel();
  worker.join();
  return state.result();
}

}  // namespace qv::quorvelin

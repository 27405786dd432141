// Test doubles for the job runner's seams: a clock moved by hand, a
// progress window that records every call and runs its own message loop on
// the test's thread, the toolkit around it, and a scripted engine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "quorvelin/clock.h"
#include "quorvelin/engine_port.h"
#include "quorvelin/job_window.h"

namespace qv::quorvelin::testing {

class ManualClock final : public Clock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  // Returns once s is set or someone moved the clock past the deadline.
  bool WaitUntil(const Signal& s, TimePoint deadline) override {
    for (;;) {
      if (s.IsSet()) return true;
      if (Now() >= deadline) return false;
      s.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    }
  }

 private:
  std::mutex mu_;
  TimePoint now_ = TimePoint() + std::chrono::hours(1);
};

// Everything a fake window saw; outlives the window, so a test reads it
// after the runner destroyed its window.
struct WindowRecord {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::deque<std::function<void()>> queue;  // posted closures and wakes
  bool shown = false;
  bool closed = false;
  bool finished = false;
  bool runningLoop = false;
  int ticks = 0;
  std::function<void()> onCancel, onBackground, onWake, onTimer;
  // The user's answer to a conflict question; skip when unset.
  std::function<std::pair<int, bool>(std::string_view, const conflictText&)> answer;
  // A wake waits for this many timer ticks before it is delivered, so a
  // test sees what the ticks do once the work is done.
  int holdWakeTicks = 0;
  std::vector<std::function<void()>> held;
  // Runs when the loop has nothing queued; the default ticks the timer on
  // the test's clock, or presses Close once the window is finished.
  std::function<void()> idle;

  void note(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return log;
  }
  bool has(const std::string& s) {
    std::lock_guard lock(mu);
    for (const auto& l : log) {
      if (l == s) return true;
    }
    return false;
  }
};

class FakeWindow final : public JobWindow {
 public:
  FakeWindow(std::shared_ptr<WindowRecord> rec, ManualClock* clock) : rec_(std::move(rec)), clock_(clock) {}
  ~FakeWindow() override { dropQueue(); }

  void Show() override {
    rec_->note("show");
    std::lock_guard lock(rec_->mu);
    rec_->shown = true;
  }
  void Close() override {
    rec_->note("close");
    {
      std::lock_guard lock(rec_->mu);
      rec_->closed = true;
    }
    dropQueue();
  }
  void Minimize() override { rec_->note("minimize"); }
  void Restore() override { rec_->note("restore"); }
  void Foreground() override { rec_->note("foreground"); }
  void SetTitle(std::string_view t) override { rec_->note("title " + std::string(t)); }
  void SetProgress(double f) override { rec_->note(Sprintf("bar %.3f", f)); }
  void SetIndeterminate() override { rec_->note("marquee"); }
  void SetLines(std::string_view a, std::string_view b, std::string_view c) override {
    rec_->note("lines " + std::string(a) + "|" + std::string(b) + "|" + std::string(c));
  }
  void SetTaskbarProgress(int v) override { rec_->note(Sprintf("taskbar %d", v)); }
  void SetTaskbarState(int s) override { rec_->note(Sprintf("taskbar-state %d", s)); }
  void SetCancelEnabled(bool on) override { rec_->note(on ? "cancel on" : "cancel off"); }
  void HideBackground() override { rec_->note("hide background"); }
  void Finish() override {
    rec_->note("finish");
    std::lock_guard lock(rec_->mu);
    rec_->finished = true;
  }
  void OnCancel(std::function<void()> fn) override { rec_->onCancel = std::move(fn); }
  void OnBackground(std::function<void()> fn) override { rec_->onBackground = std::move(fn); }
  void OnWake(std::function<void()> fn) override { rec_->onWake = std::move(fn); }
  void StartTimer(std::chrono::milliseconds interval, std::function<void()> fn) override {
    rec_->note(Sprintf("timer %d", interval.count()));
    rec_->onTimer = std::move(fn);
  }
  void StopTimer() override {
    rec_->note("timer stop");
    rec_->onTimer = nullptr;
  }

  bool Post(std::function<void()> fn) override {
    {
      std::lock_guard lock(rec_->mu);
      if (rec_->closed) return false;
      rec_->queue.push_back(std::move(fn));
    }
    rec_->cv.notify_all();
    return true;
  }
  void Wake() override {
    WindowRecord* rec = rec_.get();
    auto wake = [rec] {
      if (rec->onWake) rec->onWake();
    };
    {
      std::lock_guard lock(rec_->mu);
      if (rec_->holdWakeTicks > 0) {
        rec_->log.push_back("wake held");
        rec_->held.push_back(std::move(wake));
        return;
      }
    }
    Post(std::move(wake));
  }

  void Run() override { loop("run"); }
  void RunModal() override { loop("run modal"); }

  std::pair<int, bool> AskConflict(std::string_view title, const conflictText& text) override {
    rec_->note("ask " + std::string(title));
    if (!rec_->answer) return {kChoiceSkip, false};
    return rec_->answer(title, text);
  }

  // The default idle step: a finished window is closed by its user; a
  // running timer ticks 100 ms later on the test's clock.
  static void defaultIdle(WindowRecord& rec, FakeWindow& w, ManualClock* clock) {
    bool finished;
    {
      std::lock_guard lock(rec.mu);
      finished = rec.finished;
    }
    if (finished) {
      w.Close();
      return;
    }
    w.tick(clock);
  }

  // An idle step for a loop that stands for a plain UI thread: waits a
  // moment for posted work and never ticks.
  void waitForWork() {
    std::unique_lock lock(rec_->mu);
    rec_->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !rec_->queue.empty() || rec_->closed; });
  }

  // Waits a moment for posted work; without any, moves the clock one timer
  // period and fires the timer.
  void tick(ManualClock* clock) {
    {
      std::unique_lock lock(rec_->mu);
      if (rec_->cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return !rec_->queue.empty(); })) return;
    }
    if (!rec_->onTimer) return;
    if (clock) clock->Advance(std::chrono::milliseconds(100));
    ++rec_->ticks;
    rec_->note("tick");
    rec_->onTimer();
    std::lock_guard lock(rec_->mu);
    if (!rec_->held.empty() && --rec_->holdWakeTicks == 0) {
      for (auto& w : rec_->held) rec_->queue.push_back(std::move(w));
      rec_->held.clear();
    }
  }

 private:
  void loop(const char* name) {
    rec_->note(name);
    rec_->runningLoop = true;
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(rec_->mu);
        if (rec_->closed) break;
        if (!rec_->queue.empty()) {
          next = std::move(rec_->queue.front());
          rec_->queue.pop_front();
        }
      }
      if (next) {
        next();
        continue;
      }
      if (rec_->idle) {
        rec_->idle();
      } else {
        defaultIdle(*rec_, *this, clock_);
      }
    }
    rec_->runningLoop = false;
    rec_->note(std::string(name) + " end");
  }

  // A destroyed window drops what was posted to it, unrun.
  void dropQueue() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(rec_->mu);
      dropped.swap(rec_->queue);
    }
  }

  std::shared_ptr<WindowRecord> rec_;
  ManualClock* clock_;
};

class FakeUI final : public JobUI {
 public:
  explicit FakeUI(ManualClock* clock) : clock_(clock) {}

  std::pair<std::unique_ptr<JobWindow>, Error> NewProgressWindow(std::string_view title) override {
    if (failWith) return {nullptr, failWith};
    window = std::make_shared<WindowRecord>();
    window->note("new " + std::string(title));
    if (prepare) prepare(*window);
    auto w = std::make_unique<FakeWindow>(window, clock_);
    last = w.get();
    return {std::move(w), Error()};
  }
  void ShowBox(std::string_view title, std::string_view text, int kind) override {
    boxes.push_back(Sprintf("%d %s\n%s", kind, title, text));
  }

  Error failWith;
  std::function<void(WindowRecord&)> prepare;  // runs on each new window
  std::shared_ptr<WindowRecord> window;        // the latest window's record
  FakeWindow* last = nullptr;                  // valid while the runner holds it
  std::vector<std::string> boxes;

 private:
  ManualClock* clock_;
};

class FakeEngine final : public Engine {
 public:
  std::function<std::pair<app::CreateResult, Error>(const Context&, std::string_view, app::CreateOptions&)> create;
  std::function<std::pair<app::ExtractResult, Error>(const Context&, std::string_view, app::ExtractOptions&)> extract;
  std::vector<std::string> calls;
  std::mutex mu;

  std::pair<app::CreateResult, Error> Create(const Context& ctx, std::string_view out,
                                             app::CreateOptions o) override {
    record("create " + std::string(out));
    if (!create) return {};
    return create(ctx, out, o);
  }
  std::pair<app::ExtractResult, Error> ExtractPath(const Context& ctx, std::string_view path,
                                            app::ExtractOptions o) override {
    record("extract " + std::string(path));
    if (!extract) return {};
    return extract(ctx, path, o);
  }
  // The jobs never open, probe, test or update an archive themselves.
  Result<archive::ReaderPtr> Open(const Context&, std::string_view path, archive::ReadOptions) override {
    record("open " + std::string(path));
    return NewError("FakeEngine: Open");
  }
  Result<bool> PasswordNeeded(const Context&, archive::Reader&) override {
    record("probe");
    return NewError("FakeEngine: PasswordNeeded");
  }
  std::pair<app::VerifyResult, Error> VerifyPath(const Context&, std::string_view path, app::VerifyOptions) override {
    record("verify " + std::string(path));
    return {{}, NewError("FakeEngine: VerifyPath")};
  }
  std::pair<app::UpdateResult, Error> Update(const Context&, std::string_view path, app::UpdateOptions) override {
    record("update " + std::string(path));
    return {{}, NewError("FakeEngine: Update")};
  }

 private:
  void record(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
};

}  // namespace qv::quorvelin::testing

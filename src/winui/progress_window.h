// The window that shows a running batch or list action: a bar, three lines
// of text, a Background button and a Cancel button that becomes Close when
// the work is over. It knows nothing of jobs: what its buttons and close box
// mean is decided by the two callbacks its owner sets.
//
// Threads: every operation runs on the UI thread, except Post and Wake of
// the underlying window, which any thread may call.
//
// Lifetime: the window lives until it is destroyed (by Close, or by the user
// after Finish); the ProgressWindow object may outlive it, and then its
// operations do nothing. Destroying the object leaves the window as it is;
// its callbacks hold the state they need themselves.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "winui/window.h"

namespace qv::winui {

class ProgressWindow {
 public:
  // The control ids.
  enum : int { kBar = 1, kLine1 = 2, kLine2 = 3, kLine3 = 4, kBackground = 5, kCancel = 6 };

  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;
  ~ProgressWindow();

  // The toolkit window underneath: Show, Close, SetTitle, Post, Wake,
  // StartTimer, StopTimer, RunModal, SetTaskbarProgress, SetTaskbarState,
  // Minimize, Restore, Foreground all apply to it.
  Window& window() const;
  void Show() const { window().Show(); }
  void Close() const { window().Close(); }
  void SetTitle(const std::string& title) const { window().SetTitle(title); }
  bool Post(PostQueue::Closure fn) const { return window().Post(std::move(fn)); }
  void StartTimer(std::chrono::nanoseconds interval, std::function<void()> fn) const {
    window().StartTimer(interval, std::move(fn));
  }
  void StopTimer() const { window().StopTimer(); }
  void SetTaskbarProgress(uint64_t done, uint64_t total) const { window().SetTaskbarProgress(done, total); }

  // Leaves marquee mode and shows fraction of the bar (clamped to 0..1,
  // NaN as 0).
  void SetProgress(double fraction);
  // Marquee mode: the bar moves without a position.
  void SetIndeterminate();
  // The three lines; a text holding a NUL leaves its line unchanged. A line
  // longer than the window is cut at its right edge.
  void SetLines(std::string_view line1, std::string_view line2, std::string_view line3);
  // Removes the Background button for good.
  void HideBackground();
  void SetCancelEnabled(bool on);
  // Cancel becomes "닫기"; from now on it and the close box destroy the
  // window. Calling it again changes nothing.
  void Finish();
  bool Finished() const;

  // Run by Cancel, and by the close box while not finished.
  void OnCancel(std::function<void()> fn);
  // Run by Background.
  void OnBackground(std::function<void()> fn);

  struct State;  // shared with the window's callbacks

 private:
  friend Result<std::unique_ptr<ProgressWindow>> NewProgressWindow(const std::string& title);
  explicit ProgressWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Builds the hidden window and its controls, laid out for its client size.
Result<std::unique_ptr<ProgressWindow>> NewProgressWindow(const std::string& title);

}  // namespace qv::winui

#endif  // _WIN32

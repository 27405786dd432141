// The seam between the job runner and the windows it drives: what it asks
// of a progress window and of the toolkit. The Windows build backs it with
// the toolkit's ProgressWindow; tests back it with a recording fake, so
// every decision of the runner runs natively.
//
// Thread rules: Post and Wake may be called from any thread while the
// window exists; everything else only on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace qv::quorvelin {

// The three lines of a conflict question.
struct conflictText {
  std::string Path;
  std::string Existing;
  std::string Incoming;
};

// The conflict dialog's choices.
inline constexpr int kChoiceSkip = 0;
inline constexpr int kChoiceOverwrite = 1;
inline constexpr int kChoiceRename = 2;

// Message-box icons.
inline constexpr int kBoxError = 16;
inline constexpr int kBoxWarning = 48;

// Taskbar states.
inline constexpr int kTaskbarNone = 0;
inline constexpr int kTaskbarIndeterminate = 1;
inline constexpr int kTaskbarError = 4;

class JobWindow {
 public:
  virtual ~JobWindow() = default;

  virtual void Show() = 0;
  // Destroys the window; its posted closures are then dropped unrun.
  virtual void Close() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual void Foreground() = 0;

  virtual void SetTitle(std::string_view title) = 0;
  // Fraction 0..1; it also ends a marquee.
  virtual void SetProgress(double fraction) = 0;
  virtual void SetIndeterminate() = 0;
  virtual void SetLines(std::string_view line1, std::string_view line2, std::string_view line3) = 0;
  // value out of 1000.
  virtual void SetTaskbarProgress(int value) = 0;
  virtual void SetTaskbarState(int state) = 0;
  virtual void SetCancelEnabled(bool on) = 0;
  virtual void HideBackground() = 0;
  // Cancel becomes Close; the user now ends the window.
  virtual void Finish() = 0;

  virtual void OnCancel(std::function<void()> fn) = 0;
  virtual void OnBackground(std::function<void()> fn) = 0;
  virtual void OnWake(std::function<void()> fn) = 0;
  virtual void StartTimer(std::chrono::milliseconds interval, std::function<void()> fn) = 0;
  virtual void StopTimer() = 0;

  // Any thread. False when the closure was refused; a queued closure may
  // still be dropped unrun if the window goes away first.
  virtual bool Post(std::function<void()> fn) = 0;
  // Any thread: runs the OnWake callback on the UI thread.
  virtual void Wake() = 0;

  // The message loop until the last window is gone.
  virtual void Run() = 0;
  // The modal loop over the owner the window was made for, until this
  // window is destroyed.
  virtual void RunModal() = 0;

  // The conflict dialog owned by this window: (choice, apply to the rest).
  virtual std::pair<int, bool> AskConflict(std::string_view title, const conflictText& text) = 0;
};

// The toolkit as the runner uses it.
class JobUI {
 public:
  virtual ~JobUI() = default;
  // A hidden progress window (for a list action: owned by the list window).
  virtual std::pair<std::unique_ptr<JobWindow>, Error> NewProgressWindow(std::string_view title) = 0;
  // An ownerless message box that stays until dismissed; kind is kBoxError
  // or kBoxWarning.
  virtual void ShowBox(std::string_view title, std::string_view text, int kind) = 0;
};

}  // namespace qv::quorvelin

/*
 * Adapts the toolkit's ProgressWindow to the runner's JobWindow seam, and Win32JobUI is where such
 * windows are made. Win32JobUI passes its own owner to every window it makes. A list action's
 * window is therefore centred over the list window and runs modal on it, while a batch, whose
 * owner is null, is placed by the system. Each JobWindow call forwards to the wrapped
 * ProgressWindow or to its underlying window, and turns the seam's int codes and string_views into
 * the toolkit's enums and strings.
 */
#include "quorvelin/job_window_win32.h"

#include <memory>
#include <string>
#include <utility>

#include "winui/dialogs.h"
#include "winui/progress_window.h"

namespace qv::quorvelin {
namespace {

// kTaskbarNone and any value the seam does not name both map to kNoProgress, so an unknown state
// clears the taskbar instead of failing.
winui::TaskbarState taskbarStateOf(int state) {
  switch (state) {
    case kTaskbarIndeterminate:
      return winui::TaskbarState::kIndeterminate;
    case kTaskbarError:
      return winui::TaskbarState::kError;
    default:
      return winui::TaskbarState::kNoProgress;
  }
}

// Owns the toolkit window, which is destroyed with this object. owner_ is only borrowed and must
// stay valid for as long as Show or RunModal may run.
class win32JobWindow final : public JobWindow {
 public:
  win32JobWindow(std::unique_ptr<winui::ProgressWindow> pw, winui::Window* owner)
      : pw_(std::move(pw)), owner_(owner) {}

  void Show() override {
    // A list action's window sits over the list it blocks, not where the
    // system puts new windows.
    if (owner_ != nullptr) pw_->window().center(owner_);
    pw_->Show();
  }
  void Close() override { pw_->Close(); }
  void Minimize() override { pw_->window().Minimize(); }
  void Restore() override { pw_->window().Restore(); }
  void Foreground() override { pw_->window().Foreground(); }

  void SetTitle(std::string_view title) override { pw_->SetTitle(std::string(title)); }
  void SetProgress(double fraction) override { pw_->SetProgress(fraction); }
  void SetIndeterminate() override { pw_->SetIndeterminate(); }
  void SetLines(std::string_view a, std::string_view b, std::string_view c) override { pw_->SetLines(a, b, c); }
  // A negative value is clamped to 0 before the unsigned conversion, where it would otherwise wrap
  // to a huge count. Larger values pass unchanged: -5 becomes 0 of 1000, and 750 stays 750 of
  // 1000.
  void SetTaskbarProgress(int value) override {
    pw_->SetTaskbarProgress(value < 0 ? 0 : static_cast<uint64_t>(value), 1000);
  }
  void SetTaskbarState(int state) override { pw_->window().SetTaskbarState(taskbarStateOf(state)); }
  void SetCancelEnabled(bool on) override { pw_->SetCancelEnabled(on); }
  void HideBackground() override { pw_->HideBackground(); }
  void Finish() override { pw_->Finish(); }

  void OnCancel(std::function<void()> fn) override { pw_->OnCancel(std::move(fn)); }
  void OnBackground(std::function<void()> fn) override { pw_->OnBackground(std::move(fn)); }
  void OnWake(std::function<void()> fn) override { pw_->window().OnWake(std::move(fn)); }
  void StartTimer(std::chrono::milliseconds interval, std::function<void()> fn) override {
    pw_->StartTimer(interval, std::move(fn));
  }
  void StopTimer() override { pw_->StopTimer(); }

  // An empty std::function is refused with false before it reaches the toolkit, so a closure that
  // would throw when run is never queued.
  bool Post(std::function<void()> fn) override {
    if (!fn) return false;
    return pw_->Post(std::move(fn));
  }
  void Wake() override { pw_->window().Wake(); }

  // This is the toolkit's process-wide loop, not one tied to this window, so it returns only when
  // the last window is gone.
  void Run() override { winui::Run(); }
  void RunModal() override { pw_->window().RunModal(owner_); }

  // The toolkit's choice is cast to int, so its values must match kChoiceSkip, kChoiceOverwrite
  // and kChoiceRename. The bool is the apply-to-the-rest flag.
  std::pair<int, bool> AskConflict(std::string_view title, const conflictText& text) override {
    const winui::ConflictInfo info{text.Path, text.Existing, text.Incoming};
    auto [choice, all] = winui::AskConflict(pw_->window(), std::string(title), info);
    return {static_cast<int>(choice), all};
  }

 private:
  std::unique_ptr<winui::ProgressWindow> pw_;
  winui::Window* owner_;
};

}  // namespace

// On failure the pair is a null window and the toolkit's error. On success the error is empty and
// the window keeps this UI's owner.
std::pair<std::unique_ptr<JobWindow>, Error> Win32JobUI::NewProgressWindow(std::string_view title) {
  auto pw = winui::NewProgressWindow(std::string(title));
  if (!pw.ok()) return {nullptr, pw.error()};
  return {std::make_unique<win32JobWindow>(std::move(pw.value()), owner_), Error()};
}

// Any kind other than kBoxError, including an unknown value, shows a warning box.
void Win32JobUI::ShowBox(std::string_view title, std::string_view text, int kind) {
  winui::MessageBox(std::string(title), std::string(text),
                    kind == kBoxError ? winui::MessageKind::kError : winui::MessageKind::kWarning);
}

}  // namespace qv::quorvelin

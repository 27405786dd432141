// The runner's window seam on the toolkit: its ProgressWindow, its conflict
// dialog and its message box.
#pragma once

#ifdef _WIN32

#include "quorvelin/job_window.h"
#include "winui/window.h"

namespace qv::quorvelin {

// owner: the window a modal progress window runs over (the list window), or
// null for a batch.
class Win32JobUI final : public JobUI {
 public:
  explicit Win32JobUI(winui::Window* owner = nullptr) : owner_(owner) {}
  std::pair<std::unique_ptr<JobWindow>, Error> NewProgressWindow(std::string_view title) override;
  void ShowBox(std::string_view title, std::string_view text, int kind) override;

 private:
  winui::Window* owner_;
};

}  // namespace qv::quorvelin

#endif  // _WIN32

#include "quorvelin/list_desktop_win32.h"

#include <memory>
#include <utility>

#include "quorvelin/job_window_win32.h"
#include "winui/dialogs.h"
#include "winui/shell_open.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

// Every question, box and modal job owned by the list window, so that each
// comes up over it and the list takes no input meanwhile.
class win32ListDesktop final : public listDesktop {
 public:
  explicit win32ListDesktop(const winui::ListWindowPtr& win) : win_(win) {}

  std::optional<Secret> AskPassword(const std::string& title, const std::string& message) override {
    return winui::AskPassword(owner(), title, message);
  }
  bool Confirm(const std::string& title, const std::string& text) override {
    return winui::Confirm(owner(), title, text);
  }
  openFilesAnswer AskOpenFiles(const std::string& title) override {
    winui::OpenAnswer a = winui::AskOpenFiles(owner(), title);
    return {std::move(a.Paths), a.OK, std::move(a.Err)};
  }
  void ShowBox(const std::string& title, const std::string& text, int kind) override {
    winui::MessageBox(title, text, kind == kBoxError ? winui::MessageKind::kError : winui::MessageKind::kWarning);
  }
  outcome RunModalJob(std::string_view label, std::string_view action, const jobFunc& work) override {
    Win32JobUI ui(owner());
    return runModalJob(defaultRunnerEnv(ui), label, action, work);
  }
  Error OpenWithShell(const std::string& path) override { return winui::OpenWithShell(path); }

 private:
  // The window's own callbacks hold the desktop: a weak reference keeps the
  // two from holding each other alive.
  winui::Window* owner() const {
    const winui::ListWindowPtr win = win_.lock();
    return win && win->win ? &win->window() : nullptr;
  }

  std::weak_ptr<winui::ListWindow> win_;
};

}  // namespace

std::unique_ptr<listDesktop> NewListDesktop(const winui::ListWindowPtr& win) {
  return std::make_unique<win32ListDesktop>(win);
}

}  // namespace qv::quorvelin

// The list controller's window port on the toolkit's archive list window.
// The port may exist before its window (the controller is built first, the
// window takes the controller as its model); until Attach, and after the
// window is destroyed, every call does nothing.
#pragma once

#ifdef _WIN32

#include <string>
#include <vector>

#include "quorvelin/list_controller.h"
#include "winui/list_window.h"

namespace qv::quorvelin {

class win32ListWindowPort : public listWindowPort {
 public:
  void Attach(winui::ListWindowPtr win) { win_ = std::move(win); }

  void SetCount(int rows) override;
  void SetStatus(const std::string& text) override;
  void SetSortIndicator(int col, bool desc) override;
  void RedrawAll() override;
  void SetFolders(const std::string& root_label, const folderNode& tree) override;
  bool SelectFolderPath(const std::string& path) override;
  std::vector<int> SelectedRows() const override;
  void UpdateToolState() override;
  void ClearSelection() override;

 private:
  winui::ListWindowPtr win_;
};

}  // namespace qv::quorvelin

#endif  // _WIN32

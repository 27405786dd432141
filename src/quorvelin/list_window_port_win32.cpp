/*
 * Forwards each list-controller call to the attached toolkit list window and does nothing while no
 * window is attached. Folder trees are converted with treeNodes before they reach the window, and
 * clearing the selection talks to the list control directly.
 */
#include "quorvelin/list_window_port_win32.h"

#include "quorvelin/list_run_parts.h"

namespace qv::quorvelin {

void win32ListWindowPort::SetCount(int rows) {
  if (win_) win_->SetCount(rows);
}

void win32ListWindowPort::SetStatus(const std::string& text) {
  if (win_) win_->SetStatus(text);
}

void win32ListWindowPort::SetSortIndicator(int col, bool desc) {
  if (win_) win_->SetSortIndicator(col, desc);
}

void win32ListWindowPort::RedrawAll() {
  if (win_) win_->RedrawAll();
}

void win32ListWindowPort::SetFolders(const std::string& root_label, const folderNode& tree) {
  if (win_) win_->SetFolders(root_label, treeNodes(tree));
}

bool win32ListWindowPort::SelectFolderPath(const std::string& path) {
  return win_ && win_->SelectFolderPath(path);
}

std::vector<int> win32ListWindowPort::SelectedRows() const {
  if (!win_) return {};
  return win_->SelectedRows();
}

void win32ListWindowPort::UpdateToolState() {
  if (win_) win_->UpdateToolState();
}

void win32ListWindowPort::ClearSelection() {
  // This also returns when the list control handle is null or the window is no longer alive,
  // because the message needs a live control to receive it.
  if (!win_ || win_->list == nullptr || !win_->window().Alive()) return;
  // Row -1 is every row; the list reports the change, which updates the tools.
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED;
  item.state = 0;
  SendMessageW(win_->list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

}  // namespace qv::quorvelin

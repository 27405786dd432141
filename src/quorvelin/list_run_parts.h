// What the list road hands the toolkit's list window, kept portable so it is
// checked natively: the columns, the tool buttons, the window's size, the
// folder tree as the toolkit's nodes, the controller seen as the window's
// row model, and the removal of the window's temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quorvelin/list_controller.h"
#include "vfs/fs.h"
#include "winui/folder_tree.h"
#include "winui/list_view.h"

namespace qv::quorvelin {

// The window's size at 96 DPI.
inline constexpr int32_t kListWindowWidth = 900;
inline constexpr int32_t kListWindowHeight = 560;
// The tool that deletes members: the only one that needs a selection.
inline constexpr int kDeleteTool = 3;

// Name (flexible), size, packed, ratio, modified, codec.
std::vector<winui::Column> listColumns();

struct listTool {
  std::string Label;
  bool NeedsSelection = false;
};
// Extract, test, add, delete, in the order onTool numbers them.
std::vector<listTool> listTools();

// The model's hierarchy below its root, as the tree pane takes it: each
// node's name as its label, its path, its children in the same order.
std::vector<winui::TreeNode> treeNodes(const folderNode& root);

// The controller as the list window's model. The window must exist before
// the controller (the controller talks to it), while the window wants its
// model at creation: so the adapter starts without a controller and shows
// no rows until Attach.
class listRows : public winui::ListModel, public winui::ListIconModel {
 public:
  void Attach(const listView* view) { view_ = view; }
  int Count() const override { return view_ ? view_->Count() : 0; }
  std::string Text(int row, int col) const override { return view_ ? view_->Text(row, col) : std::string(); }
  std::pair<std::string, bool> IconFor(int row) const override;

 private:
  const listView* view_ = nullptr;
};

// Removes a folder and everything in it, ignoring errors. Links (and
// junctions) met inside are removed themselves, never followed: a member
// extracted as a link must not take its target's files with it.
void removeTempFolder(vfs::FileSystem& fs, const std::string& path);

}  // namespace qv::quorvelin

#include "winui/folder_tree.h"

#include "base/utf.h"

namespace qv::winui::detail {

treeControlPort::item treePane::insert(treeControlPort& control, treeControlPort::item parent,
                                       const std::string& label, const std::string& path, bool has_children) {
  // A NUL would cut the label where the control reads it; such a node is
  // left out rather than shown under a wrong name.
  if (label.find('\0') != std::string::npos) return 0;
  const intptr_t param = static_cast<intptr_t>(paths_.size());
  paths_.push_back(path);
  const treeControlPort::item it = control.Insert(parent, utf::ToUtf16(label), param, has_children);
  // A later item of the same path replaces the earlier one.
  if (it != 0) handleByPath_[path] = it;
  return it;
}

void treePane::insertAll(treeControlPort& control, treeControlPort::item parent,
                         const std::vector<TreeNode>& nodes) {
  for (const TreeNode& node : nodes) {
    const treeControlPort::item it = insert(control, parent, node.Label, node.Path, !node.Children.empty());
    // A node that got no item still has its children shown, at the top level.
    insertAll(control, it, node.Children);
  }
}

void treePane::Rebuild(treeControlPort& control, const std::string& label, const std::vector<TreeNode>& roots) {
  control.DeleteAll();
  paths_.clear();
  handleByPath_.clear();
  const treeControlPort::item root = insert(control, 0, label, std::string(), !roots.empty());
  insertAll(control, root, roots);
  if (root != 0) {
    control.Expand(root);
    control.Select(root);
  }
}

bool treePane::Select(treeControlPort& control, const std::string& path) const {
  const auto it = handleByPath_.find(path);
  if (it == handleByPath_.end()) return false;
  control.Select(it->second);
  return true;
}

std::optional<std::string> treePane::PathOf(intptr_t param) const {
  if (param < 0 || static_cast<size_t>(param) >= paths_.size()) return std::nullopt;
  return paths_[static_cast<size_t>(param)];
}

}  // namespace qv::winui::detail

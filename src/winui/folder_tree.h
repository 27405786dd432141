// The archive list window's folder tree: nodes as the caller gives them and
// the pane that rebuilds the tree control from them and finds items by path.
// The control is reached through a small port, so the rebuilding rules are
// tested natively against a fake tree; the Win32 port is in
// list_window_win32.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::winui {

struct TreeNode {
  std::string Label;  // shown
  std::string Path;   // handed back when the node is chosen
  std::vector<TreeNode> Children;
};

namespace detail {

// What the pane asks of a tree control. Items are opaque non-zero handles.
class treeControlPort {
 public:
  using item = uintptr_t;
  virtual ~treeControlPort() = default;
  virtual void DeleteAll() = 0;
  // Inserts text as the last child of parent (0: top level) with param;
  // has_children shows the expand button before the children exist. 0 when
  // the control refused.
  virtual item Insert(item parent, const std::u16string& text, intptr_t param, bool has_children) = 0;
  virtual void Expand(item it) = 0;
  virtual void Select(item it) = 0;
};

class treePane {
 public:
  // Replaces every item: the root (label, empty path) and the nodes under
  // it, depth first in the order given; then expands and selects the root.
  void Rebuild(treeControlPort& control, const std::string& label, const std::vector<TreeNode>& roots);
  // Selects the item of path; false for a path never inserted.
  bool Select(treeControlPort& control, const std::string& path) const;
  // The path of an item's parameter; none when it is not an index of paths.
  std::optional<std::string> PathOf(intptr_t param) const;

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  treeControlPort::item insert(treeControlPort& control, treeControlPort::item parent, const std::string& label,
                               const std::string& path, bool has_children);
  void insertAll(treeControlPort& control, treeControlPort::item parent, const std::vector<TreeNode>& nodes);

  std::vector<std::string> paths_;
  std::map<std::string, treeControlPort::item> handleByPath_;
};

}  // namespace detail
}  // namespace qv::winui

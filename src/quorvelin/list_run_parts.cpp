#include "quorvelin/list_run_parts.h"

#include <string>

#include "vfs/path.h"

namespace qv::quorvelin {

std::vector<winui::Column> listColumns() {
  return {
      {"이름", 320, false, true}, {"크기", 90, true, false},   {"압축", 90, true, false},
      {"압축률", 60, true, false}, {"수정일", 130, false, false}, {"코덱", 110, false, false},
  };
}

std::vector<listTool> listTools() {
  return {{"풀기", false}, {"테스트", false}, {"추가", false}, {"삭제", true}};
}

std::vector<winui::TreeNode> treeNodes(const folderNode& root) {
  std::vector<winui::TreeNode> out;
  out.reserve(root.Children.size());
  for (const folderNode& child : root.Children) {
    out.push_back({child.Name, child.Path, treeNodes(child)});
  }
  return out;
}

std::pair<std::string, bool> listRows::IconFor(int row) const {
  if (!view_) return {std::string(), false};
  rowIcon icon = view_->IconFor(row);
  return {std::move(icon.name), icon.folder};
}

void removeTempFolder(vfs::FileSystem& fs, const std::string& path) {
  if (path.empty()) return;
  Result<vfs::FileInfo> top = fs.Lstat(path);
  if (!top.ok()) return;
  if (!top->IsDir()) {
    (void)fs.Remove(path);
    return;
  }
  // Iterative, as an extracted member may nest folders deeper than a stack
  // of calls should go. Folders are removed in reverse order of discovery,
  // which is children before parents.
  std::vector<std::string> folders{path};
  for (size_t next = 0; next < folders.size(); ++next) {
    const std::string dir = folders[next];
    Result<std::vector<vfs::DirEntry>> children = fs.ReadDir(dir);
    if (!children.ok()) continue;
    for (const vfs::DirEntry& child : *children) {
      const std::string child_path = vfs::JoinPath(dir, child.Name);
      // A child the listing could not describe is asked again without
      // following it, so an unknown kind is never taken for a folder.
      vfs::FileInfo info = child.Info;
      if (child.InfoErr) {
        Result<vfs::FileInfo> again = fs.Lstat(child_path);
        if (!again.ok()) continue;
        info = *again;
      }
      if (info.IsDir()) {
        folders.push_back(child_path);
      } else {
        (void)fs.Remove(child_path);
      }
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) (void)fs.RemoveDir(*it);
}

}  // namespace qv::quorvelin

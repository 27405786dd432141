#include "vfs/fs.h"

#include <vector>

#include "vfs/path.h"
#include "vfs/safejoin.h"

namespace qv::vfs {

const Error ErrNotDir = NewError("not a directory");
const Error ErrInvalidPath = NewError("invalid argument");

Result<std::string> FileSystem::ReadZone(const std::string&) { return std::string(); }

Error FileSystem::WriteZone(const std::string&, std::string_view) { return {}; }

PathLimits FileSystem::Limits() { return Default().Limits(); }

Error FileSystem::RemoveDirBelow(const std::string& root, std::span<const std::string> names) {
  // The checks that made the folders, made again before the removal.
  auto dir = CheckFolderChain(*this, root, names);
  if (!dir.ok()) return dir.error();
  return RemoveDir(*dir);
}

Result<std::string> CheckFolderChain(FileSystem& fs, const std::string& root, std::span<const std::string> names) {
  // Each folder looked at before anything is reached through it.
  std::string cur = root;
  for (size_t level = 0;; ++level) {
    auto st = fs.Lstat(cur);
    if (!st.ok()) return st.error();
    if (st->IsSymlink()) return Errorf("%w: %q 가 심볼릭 링크다", ErrPathEscape, cur);
    if (!st->IsDir()) return Errorf("%s: %w", cur, ErrNotDir);
    if (level == names.size()) break;
    if (!IsSingleName(names[level])) return Errorf("%s: %w", cur, ErrInvalidPath);
    if (!IsSeparator(cur.back(), kHostStyle)) cur.push_back(Separator(kHostStyle));
    cur += names[level];
  }
  return cur;
}

Error FileSystem::CopyAccess(const std::string&, File&) { return {}; }

bool FileSystem::KeepsHoles(const std::string&) { return false; }

Error MkdirAll(FileSystem& fs, const std::string& path) {
  // Walk up to the nearest existing ancestor, then create downwards. A loop
  // rather than recursion: a path of 32 KiB may hold thousands of levels.
  std::vector<std::string> missing;
  std::string cur = path;
  while (true) {
    auto st = fs.Stat(cur);
    if (st.ok()) {
      if (!st->IsDir()) return Errorf("mkdir %s: %w", cur, ErrNotDir);
      break;
    }
    missing.push_back(cur);
    const std::string parent = Dir(cur);
    if (parent == cur || parent == "." || parent.empty()) break;
    cur = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    Error err = fs.Mkdir(*it);
    if (!err) continue;
    // Someone else may have made it meanwhile (another worker of the run).
    auto st = fs.Lstat(*it);
    if (st.ok() && st->IsDir()) continue;
    return err;
  }
  return {};
}

Error ReplaceFile(FileSystem& fs, const std::string& from, const std::string& to) {
  Error err = fs.Rename(from, to);
  if (!err) return {};
  // Windows refuses to move over a read-only file: clear the flag and try
  // once more. Also when the flag was not set, since the refusal may have had
  // a passing cause (a scanner holding the file).
  auto attrs = fs.Attributes(to);
  if (!attrs.ok()) return err;
  const bool cleared = (*attrs & kAttrReadOnly) != 0;
  if (cleared && fs.SetAttributes(to, *attrs & ~kAttrReadOnly)) return err;
  if (Error again = fs.Rename(from, to)) {
    if (cleared) (void)fs.SetAttributes(to, *attrs);
    return again;
  }
  return {};
}

}  // namespace qv::vfs

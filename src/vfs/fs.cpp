#include "vfs/fs.h"

#include <vector>

#include "vfs/path.h"
#include "vfs/safejoin.h"

namespace qv::vfs {

const Error ErrNotDir = NewError("not a directory");
const Error ErrInvalidPath = NewError("invalid argument");
const Error ErrLocked = NewError("다른 프로그램이 파일을 잠가 두었다");

namespace {

// The lock of a file system that has none: the identity as it was taken.
class NoLock final : public FileLock {
 public:
  explicit NoLock(FileIdentity id) : id_(id) {}
  Result<FileIdentity> Identity() override { return id_; }

 private:
  FileIdentity id_;
};

}  // namespace

uint32_t ModeWithoutGain(uint32_t mode, uint32_t had) {
  const uint32_t owner = (mode >> 6) & 07;
  const uint32_t group = (mode >> 3) & 07;
  const uint32_t other = mode & 07;
  return (mode & 01000) | ((owner & had & 07) << 6) | ((group & owner) << 3) | (other & owner);
}

Result<ReplaceBlock> FileSystem::MayReplace(const std::string&) { return ReplaceBlock::kNone; }

Result<std::string> FileSystem::ReadZone(const std::string&) { return std::string(); }

Error FileSystem::WriteZone(const std::string&, std::string_view) { return {}; }

Result<std::string> FileSystem::ListedName(const std::string& path) {
  const std::string clean = Clean(path);
  if (Dir(clean) == clean) return std::string();  // a root is no element
  size_t cut = clean.size();
  while (cut > 0 && !IsSeparator(clean[cut - 1], kHostStyle)) --cut;
  return clean.substr(cut);
}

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

Result<AccessLoss> FileSystem::CopyAccess(const std::string&, File&) { return AccessLoss{}; }

Error FileSystem::SetNewFileAccess(File&, uint32_t) { return {}; }

Error FileSystem::ReplaceKeeping(const std::string& from, const std::string& to) { return Rename(from, to); }

Result<bool> FileSystem::MayWrite(const std::string& path) {
  auto attrs = Attributes(path);
  if (!attrs.ok()) return attrs.error();
  return (*attrs & kAttrReadOnly) == 0;
}

Result<FileIdentity> FileSystem::Identity(const std::string& path) {
  auto st = Stat(path);
  if (!st.ok()) return st.error();
  FileIdentity id;
  id.Size = st->Size;
  // Only compared with itself: a time too far out for nanoseconds keeps
  // its seconds.
  const int64_t sec = st->ModTime.Unix();
  if (__builtin_mul_overflow(sec, int64_t{1000000000}, &id.ModTimeNs) ||
      __builtin_add_overflow(id.ModTimeNs, int64_t{st->ModTime.Nanosecond()}, &id.ModTimeNs)) {
    id.ModTimeNs = sec;
  }
  return id;
}

Result<FileLockPtr> FileSystem::TryLock(const std::string& path) {
  auto id = Identity(path);
  if (!id.ok()) return id.error();
  return FileLockPtr(std::make_unique<NoLock>(*id));
}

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

#include "vfs/rollback.h"

#include <algorithm>

#include "vfs/path.h"
#include "vfs/safejoin.h"

namespace qv::vfs {

const Error ErrFolderTaken = NewError("vfs: 폴더 자리에 파일이 있음");

Dirs::Dirs(std::string root, FileSystem& fs) : fs_(fs), root_(Clean(shortPath(root))) {}

std::optional<std::string_view> Dirs::Below(const std::string& dir) const {
  if (dir == root_) return std::string_view();
  const bool root_ends = IsSeparator(root_.back(), kHostStyle);
  const size_t skip = root_.size() + (root_ends ? 0 : 1);
  if (dir.size() <= skip || !dir.starts_with(root_)) return std::nullopt;
  if (!root_ends && !IsSeparator(dir[root_.size()], kHostStyle)) return std::nullopt;
  return std::string_view(dir).substr(skip);
}

bool Dirs::Known(const std::string& dir) {
  std::lock_guard lock(mu_);
  return made_.contains(dir);
}

void Dirs::Remember(const std::string& dir, const FileId& id) {
  std::lock_guard lock(mu_);
  if (made_.empty()) made_.reserve(256);
  made_.insert(dir);
  if (id.Known) {
    if (auto below = Below(dir); below && !below->empty()) reached_.try_emplace({id.Device, id.Index}, *below);
  }
}

std::optional<std::string> Dirs::ReachedAs(const FileId& id) {
  if (!id.Known) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = reached_.find({id.Device, id.Index});
  if (it == reached_.end()) return std::nullopt;
  return it->second;
}

void Dirs::Forget(const std::string& dir) {
  std::lock_guard lock(mu_);
  made_.erase(dir);
}

Error Dirs::Check(const std::string& dir) {
  Error made;
  auto st = fs_.Lstat(dir);
  if (!st.ok() && Is(st.error(), ErrNotExist)) {
    // Another worker may make it at the same moment: then it is looked at
    // like any folder that was there.
    made = fs_.Mkdir(dir);
    if (made && Is(made, ErrExist)) made = {};
    st = fs_.Lstat(dir);
  }
  // Looked at also when making failed: a link in the way must be refused as
  // an escape, and a file in the way named as such, not reported as a plain
  // mkdir failure.
  if (!st.ok()) return made ? made : st.error();
  if (st->IsSymlink()) return Errorf("%w: %q 가 심볼릭 링크다", ErrPathEscape, dir);
  if (!st->IsDir()) return Errorf("%w: %q", ErrFolderTaken, dir);
  if (made) return made;
  Remember(dir, st->Id);
  return {};
}

Error Dirs::Ensure(const std::string& dir_in) {
  if (dir_in.empty()) return {};
  const std::string dir = Clean(shortPath(dir_in));
  if (Known(dir)) return {};
  const std::optional<std::string_view> below = Below(dir);
  if (!below) return Errorf("%w: %q", ErrPathEscape, dir_in);
  if (!Known(root_)) {
    if (Error err = MkdirAll(fs_, root_)) return err;
    Remember(root_, {});
  }
  // Down from the root, one folder at a time: a link met on the way is
  // refused before anything is made through it.
  std::string cur = root_;
  std::string_view rest = *below;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end], kHostStyle)) ++end;
    if (!IsSeparator(cur.back(), kHostStyle)) cur.push_back(Separator(kHostStyle));
    cur.append(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (Known(cur)) continue;
    if (Error err = Check(cur)) return err;
  }
  return {};
}

Result<std::vector<std::string>> Dirs::NamesBelow(const std::string& dir_in) const {
  const std::string dir = Clean(shortPath(dir_in));
  const std::optional<std::string_view> below = Below(dir);
  if (!below) return Errorf("%w: %q", ErrPathEscape, dir_in);
  std::vector<std::string> names;
  for (std::string_view rest = *below; !rest.empty();) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end], kHostStyle)) ++end;
    names.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  return names;
}

Error Dirs::RemoveEmpty(const std::string& dir) {
  auto names = NamesBelow(dir);
  if (!names.ok()) return names.error();
  // Whatever the outcome, a later Ensure looks at it again.
  Forget(Clean(shortPath(dir)));
  return fs_.RemoveDirBelow(root_, *names);
}

Error Dirs::Reaches(const std::string& dir) {
  auto names = NamesBelow(dir);
  if (!names.ok()) return names.error();
  auto checked = CheckFolderChain(fs_, root_, *names);
  return checked.ok() ? Error() : checked.error();
}

void Tracker::Gate::lock_shared() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !writer_; });
  ++readers_;
}

void Tracker::Gate::unlock_shared() {
  std::lock_guard lock(mu_);
  if (--readers_ == 0) cv_.notify_all();
}

void Tracker::Gate::lock() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !writer_; });
  writer_ = true;  // no new reader from here on
  cv_.wait(lock, [&] { return readers_ == 0; });
}

void Tracker::Gate::unlock() {
  std::lock_guard lock(mu_);
  writer_ = false;
  cv_.notify_all();
}

void Tracker::AddFile(std::string path, Dirs* dirs) {
  std::lock_guard lock(mu_);
  files_.push_back({std::move(path), {}, dirs});
}

void Tracker::AddDir(std::string path, Dirs* dirs) {
  std::lock_guard lock(mu_);
  dirs_.push_back({std::move(path), dirs});
}

void Tracker::Committed(const std::string& tmp, const std::string& dest, std::string backup, Dirs* dirs) {
  std::lock_guard lock(mu_);
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->path == tmp && it->backup.empty()) {
      files_.erase(it);
      break;
    }
  }
  files_.push_back({dest, std::move(backup), dirs});
}

Error Tracker::Restore(const FileRecord& rec) {
  // The new file may have received the archive's read-only flag after its
  // own move; ReplaceFile moves over it all the same.
  return ReplaceFile(fs_, rec.backup, rec.path);
}

std::vector<Error> Tracker::Cleanup() {
  std::vector<FileRecord> files;
  std::vector<DirRecord> dirs;
  {
    std::lock_guard lock(mu_);
    files.swap(files_);
    dirs.swap(dirs_);
  }
  std::vector<Error> errs;
  // Folders found real during this clean-up, looked at once each.
  std::unordered_set<std::string> reached;
  auto reaches = [&](const FileRecord& rec) -> Error {
    if (rec.dirs == nullptr) return {};
    const std::string dir = Dir(rec.path);
    if (reached.contains(dir)) return {};
    if (Error err = rec.dirs->Reaches(dir)) return err;
    reached.insert(dir);
    return {};
  };
  // Newest first: when one target was written twice in a run, its second
  // writer's kept content is the first writer's file, which must come back
  // before the first record deletes it.
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (Error err = reaches(*it)) {
      // A folder gone with its file leaves nothing to delete.
      if (!Is(err, ErrNotExist) || !it->backup.empty()) errs.push_back(err);
      continue;
    }
    if (!it->backup.empty()) {
      if (Error err = Restore(*it)) errs.push_back(err);
      continue;
    }
    Error err = fs_.Remove(it->path);
    if (err && !Is(err, ErrNotExist)) errs.push_back(err);
  }
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const DirRecord& a, const DirRecord& b) { return a.path.size() > b.path.size(); });
  for (const DirRecord& dir : dirs) {
    (void)(dir.dirs != nullptr ? dir.dirs->RemoveEmpty(dir.path) : fs_.RemoveDir(dir.path));
  }
  return errs;
}

std::vector<Error> Tracker::Release() {
  std::vector<FileRecord> files;
  {
    std::lock_guard lock(mu_);
    files.swap(files_);
    dirs_.clear();
  }
  std::vector<Error> errs;
  for (const FileRecord& rec : files) {
    if (rec.backup.empty()) continue;
    Error err = fs_.Remove(rec.backup);
    if (err && !Is(err, ErrNotExist)) errs.push_back(err);
  }
  return errs;
}

std::vector<std::string> Tracker::Files() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(files_.size());
  for (const FileRecord& rec : files_) out.push_back(rec.path);
  return out;
}

std::vector<std::string> Tracker::Folders() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(dirs_.size());
  for (const DirRecord& rec : dirs_) out.push_back(rec.path);
  return out;
}

}  // namespace qv::vfs

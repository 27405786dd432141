/*
 * Keeps one walk's rule of one name, one member: Take cleans each name, keys it with or without
 * case folding, and checks it against the names already taken. A repeat of the same source comes
 * back as not new, while a different file, a file against a folder, or a member below a file's
 * name fails with ErrSameName naming both paths.
 */
#include "app/walk_names.h"

#include "app/results.h"
#include "app/walk.h"
#include "archive/member_path.h"

namespace qv::app::detail {

namespace {

Error clash(const std::string& name, const std::string& first, const std::string& second) {
  return Errorf("%w: %q — %q 와 %q (--base-dir 로 경로를 살리거나 하나를 빼고 다시 한다)", ErrSameName, name,
                first, second);
}

}  // namespace

bool WalkNames::same(Source& a, Source& b) const {
  if (a.dir != b.dir) return false;
  // Folders under one name merge: what lies in them is taken name by name.
  if (a.dir) return true;
  // Identity is fetched only when needed and written back into the stored source, so a later
  // repeat does not look it up again.
  if (!a.id.Known && identify_) a.id = identify_(a.path);
  if (!b.id.Known && identify_) b.id = identify_(b.path);
  return a.id.SameFile(b.id);
}

qv::Result<bool> WalkNames::Take(const std::string& raw, Source src) {
  const std::string name = archive::CleanMemberPath(raw);
  if (name.empty()) return true;
  const std::string key = nameKey(name, fold_);
  if (auto it = taken_.find(key); it != taken_.end()) {
    if (same(it->second.src, src)) return false;
    return clash(it->second.name, it->second.src.path, src.path);
  }
  // A file whose name is a folder another member lies in, either way round.
  for (size_t cut = key.rfind('/'); cut != std::string::npos && cut > 0; cut = key.rfind('/', cut - 1)) {
    auto it = taken_.find(std::string_view(key).substr(0, cut));
    if (it != taken_.end() && !it->second.src.dir) return clash(it->second.name, it->second.src.path, src.path);
  }
  if (!src.dir) {
    // A file checks for members already below it: the map is ordered, so the first key at or after
    // "name/" starts with it if any does.
    const std::string below = key + "/";
    auto it = taken_.lower_bound(below);
    if (it != taken_.end() && it->first.starts_with(below)) return clash(name, it->second.src.path, src.path);
  }
  taken_.emplace(key, Taken{name, std::move(src)});
  return true;
}

}  // namespace qv::app::detail

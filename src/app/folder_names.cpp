/*
 * Rewrites one member's joined path so that a short-alias-shaped folder element reaching a folder
 * first reached under another long name moves into a numbered folder of its own. Separate walks
 * the relative path element by element under the lock, reuses a numbering already given for the
 * same folded prefix, and otherwise asks NameNumbers for a free name. Given lists every numbered
 * folder for the clean-up of a failed run.
 */
#include "app/folder_names.h"

#include <algorithm>

#include "app/extract_internal.h"
#include "app/written_names.h"
#include "vfs/path.h"

namespace qv::app::detail {

namespace {

std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

qv::Result<std::vector<std::string>> FolderNames::Separate(vfs::JoinResult& joined, bool is_folder, vfs::Dirs& dirs) {
  std::vector<std::string> notes;
  if (joined.Rel.find('~') == std::string::npos) return notes;
  // Path ends with Rel, spelled with the host's separators.
  if (joined.Path.size() < joined.Rel.size()) return notes;
  const size_t root_len = joined.Path.size() - joined.Rel.size();
  // The splice below cuts Path at root_len, so Path's tail must spell exactly Rel; otherwise the
  // member is left alone.
  if (slashed(joined.Path.substr(root_len)) != joined.Rel) return notes;
  std::lock_guard lock(mu_);
  for (size_t start = 0; start < joined.Rel.size();) {
    size_t end = joined.Rel.find('/', start);
    if (end == std::string::npos) {
      // A file's own last element is not a folder, so it is never numbered.
      if (!is_folder) break;
      end = joined.Rel.size();
    }
    const std::string element = joined.Rel.substr(start, end - start);
    const std::string prefix = joined.Rel.substr(0, end);
    std::string numbered;
    if (!mayBeShortAlias(element)) {
      start = end + 1;
      continue;
    }
    if (auto it = given_.find(foldKey(prefix)); it != given_.end()) {
      numbered = it->second;
    } else {
      const std::string abs = joined.Path.substr(0, root_len + end);
      auto st = fs_.Lstat(abs);
      std::optional<std::string> first;
      if (st.ok() && st->IsDir()) first = dirs.ReachedAs(st->Id);
      // No folder there yet, or one first reached under the same folded spelling (a case
      // difference only), needs no separate folder.
      if (!first || foldKey(slashed(*first)) == foldKey(prefix)) {
        start = end + 1;
        continue;
      }
      auto renamed = numbers_.Next(abs);
      if (!renamed.ok()) return renamed.error();
      givenPaths_.push_back(*renamed);
      // Only the last element of the numbered path replaces the alias element, keeping the parent
      // part of Rel: for example, "a/B~1" becomes "a/B~1 (2)".
      numbered = joined.Rel.substr(0, start) + flatName(*renamed);
      given_.emplace(foldKey(prefix), numbered);
      notes.push_back(clashNote(slashed(*first), prefix, numbered));
    }
    const std::string below_host = joined.Path.substr(root_len + end);
    const std::string rest = joined.Rel.substr(end);
    // The numbered folder, spelled as the path spells its own.
    std::string numbered_host = numbered;
    std::replace(numbered_host.begin(), numbered_host.end(), '/', vfs::Separator(vfs::kHostStyle));
    joined.Path = joined.Path.substr(0, root_len) + numbered_host + below_host;
    joined.Rel = numbered + rest;
    // Rel was rewritten, so the next element starts after the numbered prefix: "B~1/x" becoming
    // "B~1 (2)/x" resumes at 8, not 4.
    start = numbered.size() + 1;
  }
  return notes;
}

std::vector<std::string> FolderNames::Given() const {
  std::lock_guard lock(mu_);
  return givenPaths_;
}

}  // namespace qv::app::detail

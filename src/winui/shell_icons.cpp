/*
 * Gives each archive member the shell's small icon index from its name alone, fetching the image
 * list once and caching one answer per extension plus the folder icon.
 */
#include "winui/shell_icons.h"

#include "base/utf.h"

namespace qv::winui::detail {

std::string extOf(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  // Examples: "dir/Photo.JPG" gives ".jpg"; "dir/.hidden" and "a.b/c" give an empty string.
  if (dot == std::string_view::npos || dot == 0) return {};
  return utf::ToLower(name.substr(dot));
}

uintptr_t IconCache::imageList() {
  std::call_once(listOnce_, [this] { list_ = port_.smallImageList(); });
  return list_;
}

int IconCache::iconIndex(std::string_view name, bool is_folder) {
  if (imageList() == 0) return -1;
  std::lock_guard lock(mu_);
  if (is_folder) {
    if (folder_ < 0) folder_ = port_.querySysIcon("folder", kAttrDirectory);
    return folder_;
  }
  std::string key = extOf(name);
  if (const auto hit = byExt_.find(key); hit != byExt_.end()) return hit->second;
  // The shell sees a dummy name made of "a" plus the key, such as "a.jpg", or just "a" when there
  // is no extension.
  const int index = port_.querySysIcon("a" + key, kAttrNormal);
  byExt_.emplace(std::move(key), index);
  return index;
}

}  // namespace qv::winui::detail

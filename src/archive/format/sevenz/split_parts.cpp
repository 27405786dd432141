/*
 * Finds the cut part of a split 7z set by listing the parts from the first one's path, taking each
 * size from the file system, and naming the first part shorter than the longest.
 */
#include "archive/format/sevenz/split_parts.h"

#include <algorithm>
#include <vector>

#include "archive/volume_set.h"

namespace qv::archive::sevenz {

namespace {

std::string BaseOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::optional<ShortPart> FindShortPart(const std::string& first, vfs::FileSystem& fs) {
  Result<std::vector<std::string>> paths = volumePaths(first, fs);
  // Nothing for a lone part, or when the listing or any stat fails.
  if (!paths || paths->size() < 2) return std::nullopt;
  std::vector<int64_t> sizes;
  sizes.reserve(paths->size());
  for (const std::string& p : *paths) {
    Result<vfs::FileInfo> info = fs.Stat(p);
    if (!info) return std::nullopt;
    sizes.push_back(info->Size);
  }
  // The writer's part size: the longest part, as none is longer.
  const int64_t full = *std::max_element(sizes.begin(), sizes.end());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Sizes 100, 60, 100 name the second part; 100, 100, 100 name none.
    if (sizes[i] < full) return ShortPart{BaseOf((*paths)[i]), sizes[i]};
  }
  return std::nullopt;
}

}  // namespace qv::archive::sevenz

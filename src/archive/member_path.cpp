/*
 * Normalizes member names by splitting at either slash kind, dropping empty and "." segments and
 * rejoining with "/"; NamesRoot takes a non-empty name that cleans to nothing as the root.
 */
#include "archive/member_path.h"

#include <algorithm>

namespace qv::archive {

std::string CleanMemberPath(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // The loop runs once more at the end so the last segment is taken; end + 1 then passes size()
  // and stops it.
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out += '/';
      out += segment;
    }
    start = end + 1;
  }
  return out;
}

bool NamesRoot(std::string_view name) { return !name.empty() && CleanMemberPath(name).empty(); }

}  // namespace qv::archive

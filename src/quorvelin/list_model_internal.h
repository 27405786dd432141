// The list model's private steps, for the model and its tests only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace qv::quorvelin::detail {

// Backslashes read as slashes; "." and empty segments dropped.
std::string cleanName(std::string_view name);

// True when the folder is empty, or the cleaned path equals it or lies below
// it. Both are cleaned already.
bool underFolder(std::string_view clean_path, std::string_view clean_folder);

// Name order: lower-cased texts byte by byte, then the texts themselves.
// The lower-cased forms are passed in, computed once per name.
bool foldLess(std::string_view a, std::string_view a_lower, std::string_view b, std::string_view b_lower);

// What the sort looks at in one row.
struct sortKey {
  bool isDir = false;
  std::string_view name;
  std::string_view lower;
  int64_t size = 0;
  int64_t compSize = 0;
  double ratio = 1;
  Time modTime;
  std::string_view codec;
};

// CompSize / Size, or 1 when either is not known or Size is 0.
double sortRatio(int64_t size, int64_t comp_size);

// Whether a goes before b: folders first in both directions, folders by name
// whatever the column, files by the column. Descending puts a first when it
// is after b ascending and the two are not equal (names equal when their
// lower cases are), so rows that tie keep their built order either way.
bool rowBefore(const sortKey& a, const sortKey& b, int col, bool desc);

// A filter text, lower-cased and prepared once: a substring when it holds
// none of "*", "?", "[", else a glob ("*" and "?" never match "/", "/" in the
// pattern always separates segments) tried on the whole name, then on its
// last segment. A malformed glob matches nothing.
class nameFilter {
 public:
  explicit nameFilter(std::string_view text);
  // name is the lower-cased display name.
  bool Match(std::string_view lower_name) const;

 private:
  std::string pattern_;
  bool glob_ = false;
  bool malformed_ = false;
  std::vector<std::string> segments_;
};

}  // namespace qv::quorvelin::detail

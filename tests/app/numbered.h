// Numbered test names ("f0", "f1", ...).
#pragma once

#include <string>

namespace qv::app {

// prefix followed by n; written out because GCC 12 at -O3 warns wrongly on
// a literal added to a temporary string.
inline std::string Numbered(const char* prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

}  // namespace qv::app

#include "app/update_names.h"

namespace qv::app::detail {

void NewNames::Add(const std::string& name, bool dir) {
  if (name.empty()) return;
  // A name given twice (a folder named as an input and walked again) keeps
  // the kind it was first given with: the first entry is the one that lands.
  names_.emplace(name, dir);
}

bool NewNames::Takes(std::string_view old) const {
  if (old.empty()) return false;
  if (Contains(old)) return true;
  for (size_t cut = old.rfind('/'); cut != std::string_view::npos && cut > 0; cut = old.rfind('/', cut - 1)) {
    auto it = names_.find(old.substr(0, cut));
    if (it != names_.end() && !it->second) return true;
  }
  return false;
}

KeptNames::KeptNames(const std::vector<std::string>& cleaned) : names_(cleaned.begin(), cleaned.end()) {}

bool KeptNames::TakenBy(const std::string& name, bool dir) const {
  if (name.empty()) return false;
  if (names_.contains(name)) return true;
  if (dir) return false;
  const std::string below = name + "/";
  auto it = names_.lower_bound(below);
  return it != names_.end() && it->starts_with(below);
}

}  // namespace qv::app::detail

// Which old members an update replaces: by the names the input walk gives,
// never by the inputs' own names, so an old member is dropped only for a new
// entry that takes its place. Internal to the engine.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app::detail {

// The cleaned in-archive names of the new entries of one update, each with
// whether it is a folder.
class NewNames {
 public:
  void Add(const std::string& name, bool dir);
  bool Contains(std::string_view name) const { return names_.find(name) != names_.end(); }
  bool Empty() const { return names_.empty(); }
  const std::map<std::string, bool, std::less<>>& All() const { return names_; }

  // Whether the old member of this cleaned path gives way: a new entry has
  // its name, or a new file (not a folder) has the name of a folder it lies
  // in, so that what lay below the old folder goes with it.
  bool Takes(std::string_view old) const;

 private:
  std::map<std::string, bool, std::less<>> names_;  // name -> a folder
};

// The cleaned paths of the old members an update keeps, for asking whether
// a new entry the plan did not foresee would stand beside one of them under
// the same name.
class KeptNames {
 public:
  explicit KeptNames(const std::vector<std::string>& cleaned);
  // A new entry of this name would take the place of a kept member.
  bool TakenBy(const std::string& name, bool dir) const;

 private:
  std::set<std::string, std::less<>> names_;
};

}  // namespace qv::app::detail

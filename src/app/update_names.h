// Which old members an update replaces: by the names the input walk gives,
// never by the inputs' own names, so an old member is dropped only for a new
// entry that takes its place. Names compare as the file system the archive
// is for compares them: byte for byte, or, where it folds case (Windows),
// without regard to case, since extracting two such names writes one file.
// Internal to the engine.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::app::detail {

// "입력과 아카이브에 남길 항목이 같은 이름에서 파일과 폴더로 갈린다": a new
// file where kept members make a folder, or a new folder where a kept member
// is a file. Matches ErrSameName: like two inputs under one name, it is
// refused before anything is written.
extern const Error ErrKindClash;

// The cleaned in-archive names of the new entries of one update, each with
// whether it is a folder and the path it was found at.
class NewNames {
 public:
  struct Item {
    std::string name;  // as the walk gave it
    bool dir = false;
    std::string from;  // the file or folder on disk; empty when not known
  };

  NewNames() = default;
  explicit NewNames(bool fold_case) : fold_(fold_case) {}

  void Add(const std::string& name, bool dir, std::string from = {});
  // The new entry of this name, or none.
  const Item* Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  bool Empty() const { return items_.empty(); }
  bool FoldsCase() const { return fold_; }
  const std::map<std::string, Item, std::less<>>& All() const { return items_; }

  // Whether the old member of this cleaned path and kind gives way: a new
  // entry of its kind has its name. One of the other kind never takes it
  // (see RefuseKindClash).
  bool Takes(std::string_view old, bool dir) const;

 private:
  bool fold_ = false;
  std::map<std::string, Item, std::less<>> items_;  // by name key
};

// One old member as the update compares it: its cleaned path and kind.
struct OldName {
  std::string name;
  bool dir = false;
};

// The cleaned paths of the old members an update keeps, for asking whether
// a new entry the plan did not foresee would stand beside one of them under
// the same name.
class KeptNames {
 public:
  KeptNames(const std::vector<OldName>& kept, bool fold_case);
  // A new entry of this name would take the place of a kept member, or
  // would make one a folder it is not: the same name, a kept member below a
  // new file, or a kept file above the new entry.
  bool TakenBy(const std::string& name, bool dir) const;

 private:
  bool fold_;
  std::map<std::string, bool, std::less<>> names_;  // name key -> a folder
};

// Refuses new entries that would take kept members of the other kind: a
// new file under the name of an old folder or of a folder old members lie
// in, a new folder (or anything below it) under the name of an old file.
// Replacing either would drop members nobody asked to remove, so the
// update is refused with ErrKindClash, naming the input and the members
// (at most a few of them, and how many more).
Error RefuseKindClash(const NewNames& fresh, const std::vector<OldName>& kept);

}  // namespace qv::app::detail

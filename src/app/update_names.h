// Which old members an update replaces or deletes: by the names the input
// walk gives, never by the inputs' own names, so an old member is dropped
// only for a new entry that takes its place. A name finds old members as the
// file system the archive is for would find a file: by its own spelling
// first; otherwise, where that file system folds case (Windows), by the one
// name in the archive that differs from it only in case. Where several do
// and none is spelt as given, which one was meant is not known, and the
// update is refused, naming them. Internal to the engine.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/selector.h"
#include "archive/entry.h"
#include "base/error.h"
#include "base/result.h"

namespace qv::app::detail {

// "입력과 아카이브에 남길 항목이 같은 이름에서 파일과 폴더로 갈린다": a new
// file where kept members make a folder, or a new folder where a kept member
// is a file. Matches ErrSameName: like two inputs under one name, it is
// refused before anything is written.
extern const Error ErrKindClash;

// "대소문자만 다른 항목이 아카이브에 여럿이라 어느 것을 가리키는지 정할 수 없다":
// a name that finds several old members by case alone and none by its own
// spelling. Matches ErrSameName: it is refused before anything is written.
extern const Error ErrCaseTwins;

// One old member as the update compares it: its cleaned path and kind.
struct OldName {
  std::string name;
  bool dir = false;
};

// The names the old members of an update make: each member's cleaned path,
// and every folder one lies in, whether or not the archive lists it.
class OldNames {
 public:
  OldNames(std::vector<OldName> members, bool fold_case);

  // What the old members make of one spelling.
  struct Place {
    bool file = false;   // a member that is no folder
    bool dir = false;    // a folder member
    bool holds = false;  // members below it
  };

  bool FoldsCase() const { return fold_; }
  // The spellings a name finds: its own when it is one of these names;
  // else, where names fold, every one that differs from it only in case;
  // none when it is new here.
  std::vector<std::string_view> Find(std::string_view name) const;
  // Whether what Find gave leaves it unclear which old members an entry of
  // this name and kind meets: several spellings, of which a member stands at
  // one or, for a file, members lie below (a folder only meets folders that
  // merge into one).
  bool Unclear(const std::vector<std::string_view>& found, bool dir) const;
  Place At(std::string_view spelling) const;
  // The members at a spelling or below it, for a message.
  std::vector<OldName> AtOrBelow(std::string_view spelling) const;
  // The spellings found, each marked as a folder where it is one, for a
  // message.
  std::vector<OldName> Named(const std::vector<std::string_view>& found) const;

 private:
  bool fold_;
  std::vector<OldName> members_;
  std::map<std::string, Place, std::less<>> places_;                        // by spelling
  std::map<std::string, std::vector<std::string>, std::less<>> spellings_;  // by name key
};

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
  // entry of its kind has a name that finds this member and no other one.
  // One of the other kind never takes it (see RefuseKindClash).
  bool Takes(const OldNames& old, std::string_view member, bool dir) const;

 private:
  bool fold_ = false;
  std::map<std::string, Item, std::less<>> items_;  // by name key
};

// The cleaned paths of the old members an update keeps, for asking whether
// a new entry the plan did not foresee would stand beside one of them under
// the same name. Names find members among the kept and the replaced ones
// alike, so that a name spelt as a replaced member meets that one alone.
class KeptNames {
 public:
  KeptNames(const std::vector<OldName>& kept, const std::vector<OldName>& replaced, bool fold_case);
  // A new entry of this name would take the place of a kept member, or
  // would make one a folder it is not: the same name, a kept member below a
  // new file, or a kept file above the new entry; or it is unclear which
  // member it meets.
  bool TakenBy(const std::string& name, bool dir) const;

 private:
  OldNames all_;
  OldNames kept_;
};

// Refuses a new entry whose name finds several old members by case alone
// and none by its own spelling (OldNames::Unclear), with ErrCaseTwins,
// naming the input and those members.
Error RefuseCaseTwins(const NewNames& fresh, const OldNames& old);

// Refuses new entries that would take kept members of the other kind: a
// new file under the name of an old folder or of a folder old members lie
// in, a new folder (or anything below it) under the name of an old file.
// Replacing either would drop members nobody asked to remove, so the
// update is refused with ErrKindClash, naming the input and the members
// (at most a few of them, and how many more).
Error RefuseKindClash(const NewNames& fresh, const OldNames& old);

// Whether a selector chooses an old member: by its path cleaned as the
// selector's names were, or by its path as the listing shows it.
bool chosenBy(const Selector& s, std::string_view path);

// The old members a delete chooses, by index into `entries`. Exact paths
// (picked from the listing) choose as spelt. Each pattern chooses the
// members it chooses as spelt; where it chooses none and names fold, those
// it chooses without regard to case, unless two of them differ only in
// case: then the delete is refused with ErrCaseTwins naming them. A
// malformed pattern gives its error.
qv::Result<std::vector<bool>> ChooseRemoved(const std::vector<std::string>& patterns,
                                            const std::vector<std::string>& exact,
                                            const std::vector<archive::Entry>& entries, bool fold_case);

}  // namespace qv::app::detail

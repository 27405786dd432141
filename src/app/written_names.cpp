/*
 * Records which archive member wrote each extracted target, so a later member landing on the same
 * file can be recognized. Add keys the member by file identity when one is known, else by the
 * target's spelling, folded where the file system folds case; Owner looks a target up the same
 * way. Members are held by pointer, so the entries must outlive the table. The mutex guards the
 * three maps, while the Lstat calls run outside it.
 */
#include "app/written_names.h"

#include "app/extract_internal.h"
#include "archive/member_path.h"
#include "base/format.h"
#include "base/utf.h"

namespace qv::app::detail {

WrittenNames::WrittenNames(vfs::FileSystem& fs) : fs_(fs), fold_(fs.Limits().FoldsCase) {}

std::string WrittenNames::SpellingKey(const std::string& target) const { return fold_ ? foldKey(target) : target; }

void WrittenNames::Add(const std::string& target, const archive::Entry& member, vfs::FileId id, bool numbered) {
  if (!id.Known) {
    if (auto st = fs_.Lstat(target); st.ok()) id = st->Id;
  }
  std::string name = numbered ? archive::CleanMemberPath(member.Path) : std::string();
  // The spelling key is built only when no identity is known, since only bySpelling_ uses it.
  std::string spelling = id.Known ? std::string() : SpellingKey(target);
  std::lock_guard lock(mu_);
  if (id.Known) {
    byId_.insert_or_assign(id, &member);
  } else {
    bySpelling_.insert_or_assign(std::move(spelling), &member);
  }
  // Maps the cleaned member path to the renamed target, which NumberedCopy hands back for that
  // member.
  if (numbered) numbered_.insert_or_assign(std::move(name), target);
}

const archive::Entry* WrittenNames::Owner(const std::string& target) const {
  auto st = fs_.Lstat(target);
  if (st.ok() && st->Id.Known) {
    std::lock_guard lock(mu_);
    auto it = byId_.find(st->Id);
    return it == byId_.end() ? nullptr : it->second;
  }
  const std::string spelling = SpellingKey(target);
  std::lock_guard lock(mu_);
  auto it = bySpelling_.find(spelling);
  return it == bySpelling_.end() ? nullptr : it->second;
}

std::optional<std::string> WrittenNames::NumberedCopy(const archive::Entry& member) const {
  std::lock_guard lock(mu_);
  if (numbered_.empty()) return std::nullopt;
  auto it = numbered_.find(archive::CleanMemberPath(member.Path));
  if (it == numbered_.end()) return std::nullopt;
  return it->second;
}

std::string clashNote(const std::string& first, const std::string& member, const std::string& renamed) {
  // True when the two cleaned paths differ only in letter case, which picks the clash label over
  // the alias one.
  const bool by_case = utf::ToLower(archive::CleanMemberPath(first)) == utf::ToLower(archive::CleanMemberPath(member));
  return Sprintf("%s: %q 와 %q — `%s` 로 풉니다", by_case ? kMemberClash : kMemberAlias, first, member,
                 flatName(renamed));
}

}  // namespace qv::app::detail

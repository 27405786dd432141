#include "app/written_names.h"

#include "app/extract_internal.h"
#include "archive/member_path.h"
#include "base/format.h"
#include "base/utf.h"

namespace qv::app::detail {

WrittenNames::WrittenNames(vfs::FileSystem& fs) : fs_(fs), aliases_(fs.Limits().FoldsCase) {}

std::string WrittenNames::SpellingKey(const std::string& target) const { return aliases_ ? foldKey(target) : target; }

vfs::FileId WrittenNames::IdOf(const std::string& target) const {
  if (!aliases_) return {};
  auto st = fs_.Lstat(target);
  return st.ok() ? st->Id : vfs::FileId{};
}

void WrittenNames::Add(const std::string& target, const std::string& member, vfs::FileId id) {
  if (!id.Known) id = IdOf(target);
  Written w{target, member};
  std::string name = archive::CleanMemberPath(member);
  std::string spelling = SpellingKey(target);
  std::lock_guard lock(mu_);
  if (id.Known) byId_.insert_or_assign(id, w);
  bySpelling_.insert_or_assign(std::move(spelling), w);
  byName_.insert_or_assign(std::move(name), std::move(w));
}

std::optional<WrittenNames::Written> WrittenNames::SameName(const std::string& member) const {
  const std::string name = archive::CleanMemberPath(member);
  std::lock_guard lock(mu_);
  auto it = byName_.find(name);
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

std::optional<WrittenNames::Written> WrittenNames::Owner(const std::string& target) const {
  // Where spellings alias, only the file's identity tells: the same
  // spelling may now be the user's file put there since, and another
  // spelling may reach one of the run's.
  if (const vfs::FileId id = IdOf(target); id.Known) {
    std::lock_guard lock(mu_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    return it->second;
  }
  const std::string spelling = SpellingKey(target);
  std::lock_guard lock(mu_);
  auto it = bySpelling_.find(spelling);
  if (it == bySpelling_.end()) return std::nullopt;
  return it->second;
}

std::string clashNote(const std::string& first, const std::string& member, const std::string& renamed) {
  const bool by_case = utf::ToLower(archive::CleanMemberPath(first)) == utf::ToLower(archive::CleanMemberPath(member));
  return Sprintf("%s: %q 와 %q — `%s` 로 풉니다", by_case ? kMemberClash : kMemberAlias, first, member,
                 flatName(renamed));
}

}  // namespace qv::app::detail

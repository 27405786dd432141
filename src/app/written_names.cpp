#include "app/written_names.h"

#include "app/extract_internal.h"

namespace qv::app::detail {

const Error errMemberClash = NewError("아카이브의 두 항목이 대소문자를 가리지 않는 이 파일 시스템에서 같은 파일이 된다");

void WrittenNames::Add(const std::string& target, const std::string& member) {
  if (!fold_) return;
  std::string key = foldKey(target);
  std::lock_guard lock(mu_);
  byKey_.insert_or_assign(std::move(key), Written{target, member});
}

std::optional<std::string> WrittenNames::SpelledOtherwise(const std::string& target) const {
  if (!fold_) return std::nullopt;
  const std::string key = foldKey(target);
  std::lock_guard lock(mu_);
  auto it = byKey_.find(key);
  // The same spelling again is a member written twice, which the conflict
  // policy answers as for any existing file.
  if (it == byKey_.end() || it->second.target == target) return std::nullopt;
  return it->second.member;
}

Error memberClashOr(const WrittenNames& written, const std::string& target, const std::string& member, const Error& err) {
  if (!Is(err, ErrExist)) return err;
  std::optional<std::string> first = written.SpelledOtherwise(target);
  if (!first) return err;
  return skipped(Errorf("%w: %q 와 %q", errMemberClash, *first, member));
}

}  // namespace qv::app::detail

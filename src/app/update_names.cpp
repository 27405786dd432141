#include "app/update_names.h"

#include <algorithm>

#include "app/results.h"
#include "app/walk.h"

namespace qv::app::detail {

const Error ErrKindClash =
    NewErrorMatching("입력과 아카이브에 남길 항목이 같은 이름에서 파일과 폴더로 갈린다", &ErrSameName);

namespace {

// The names of the folders a cleaned path lies in, nearest first.
template <class Fn>
void eachParent(std::string_view path, Fn&& fn) {
  for (size_t cut = path.rfind('/'); cut != std::string_view::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
    if (fn(path.substr(0, cut))) return;
  }
}

// How many of a clash's members a message names; the rest are counted.
constexpr size_t kNamedMembers = 5;

std::string memberList(std::vector<OldName> members) {
  std::sort(members.begin(), members.end(), [](const OldName& a, const OldName& b) { return a.name < b.name; });
  std::string out;
  for (size_t i = 0; i < members.size() && i < kNamedMembers; ++i) {
    out += (i > 0 ? ", " : "") + Sprintf("%q", members[i].name + (members[i].dir ? "/" : ""));
  }
  if (members.size() > kNamedMembers) out += Sprintf(" 외 %d개", static_cast<int>(members.size() - kNamedMembers));
  return out;
}

}  // namespace

void NewNames::Add(const std::string& name, bool dir, std::string from) {
  if (name.empty()) return;
  // A name given twice (a folder named as an input and walked again) keeps
  // the kind it was first given with: the first entry is the one that lands.
  items_.emplace(nameKey(name, fold_), Item{name, dir, std::move(from)});
}

const NewNames::Item* NewNames::Find(std::string_view name) const {
  auto it = items_.find(nameKey(name, fold_));
  return it == items_.end() ? nullptr : &it->second;
}

bool NewNames::Takes(std::string_view old, bool dir) const {
  const Item* n = old.empty() ? nullptr : Find(old);
  return n != nullptr && n->dir == dir;
}

KeptNames::KeptNames(const std::vector<OldName>& kept, bool fold_case) : fold_(fold_case) {
  for (const OldName& o : kept) {
    if (!o.name.empty()) names_.emplace(nameKey(o.name, fold_), o.dir);
  }
}

bool KeptNames::TakenBy(const std::string& name, bool dir) const {
  if (name.empty()) return false;
  const std::string key = nameKey(name, fold_);
  if (names_.contains(key)) return true;
  bool below_file = false;
  eachParent(key, [&](std::string_view folder) {
    auto it = names_.find(folder);
    below_file = it != names_.end() && !it->second;
    return below_file;
  });
  if (below_file || dir) return below_file;
  const std::string below = key + "/";
  auto it = names_.lower_bound(below);
  return it != names_.end() && it->first.starts_with(below);
}

Error RefuseKindClash(const NewNames& fresh, const std::vector<OldName>& kept) {
  // The clashing members by the new entry they clash with, so that a
  // message names one input with all its members.
  struct Clash {
    const NewNames::Item* input = nullptr;
    std::vector<OldName> members;
  };
  std::map<std::string, Clash, std::less<>> clashes;
  auto note = [&](const NewNames::Item& input, const OldName& member) {
    Clash& c = clashes[nameKey(input.name, fresh.FoldsCase())];
    c.input = &input;
    c.members.push_back(member);
  };
  std::map<std::string, const OldName*, std::less<>> old_files;
  for (const OldName& o : kept) {
    if (o.name.empty()) continue;
    const std::string key = nameKey(o.name, fresh.FoldsCase());
    if (!o.dir) old_files.emplace(key, &o);
    if (const NewNames::Item* n = fresh.Find(o.name); n != nullptr) {
      if (n->dir != o.dir) note(*n, o);
      continue;
    }
    eachParent(key, [&](std::string_view folder) {
      const NewNames::Item* n = fresh.Find(folder);
      if (n == nullptr || n->dir) return false;
      note(*n, o);
      return true;
    });
  }
  // A new entry below an old file: the folder it needs is a file there. A
  // new folder of that very name was met above.
  for (const auto& entry : fresh.All()) {
    const NewNames::Item& n = entry.second;
    eachParent(entry.first, [&](std::string_view folder) {
      auto it = old_files.find(folder);
      if (it == old_files.end()) return false;
      if (!fresh.Contains(it->second->name)) note(n, *it->second);
      return true;
    });
  }
  if (clashes.empty()) return {};
  const Clash& first = clashes.begin()->second;
  const NewNames::Item& input = *first.input;
  const std::string more =
      clashes.size() > 1 ? Sprintf(", 이렇게 갈리는 입력이 %d개 더 있다", static_cast<int>(clashes.size() - 1)) : "";
  return Errorf(
      "%w: %q — 입력 %q (%s) 와 아카이브의 %s%s (그 항목을 먼저 지우거나 --base-dir 로 이름을 바꾸고 "
      "다시 한다)",
      ErrKindClash, input.name, input.from.empty() ? input.name : input.from, input.dir ? "폴더" : "파일",
      memberList(first.members), more);
}

}  // namespace qv::app::detail

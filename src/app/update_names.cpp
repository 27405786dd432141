/*
 * Decides which old members an update replaces or deletes, and refuses plans whose names leave
 * that unclear. OldNames indexes the old members' cleaned paths by exact spelling and, through
 * nameKey, by folded key; NewNames holds the walk's entries under their key. Takes consults both,
 * so a member gives way only to a new entry of its kind that finds it alone. KeptNames pairs an
 * index of kept and replaced members with one of kept members alone. Both refusals scan every new
 * entry in key order, name the first that fails and count the rest.
 */
#include "app/update_names.h"

#include <algorithm>

#include "app/results.h"
#include "app/selector_internal.h"
#include "app/update_internal.h"
#include "app/walk.h"

namespace qv::app::detail {

// Both errors match ErrSameName, so a caller testing for that error also catches a kind clash or
// case twins.
const Error ErrKindClash =
    NewErrorMatching("입력과 아카이브에 남길 항목이 같은 이름에서 파일과 폴더로 갈린다", &ErrSameName);

const Error ErrCaseTwins =
    NewErrorMatching("대소문자만 다른 항목이 아카이브에 여럿이라 어느 것을 가리키는지 정할 수 없다", &ErrSameName);

namespace {

// The names of the folders a cleaned path lies in, nearest first.
template <class Fn>
void eachParent(std::string_view path, Fn&& fn) {
  // Walks from the last '/' back to the first, so "a/b/c" gives "a/b" and then "a". The cut > 0
  // test keeps a leading slash from yielding an empty folder. The walk stops as soon as fn returns
  // true.
  for (size_t cut = path.rfind('/'); cut != std::string_view::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
    if (fn(path.substr(0, cut))) return;
  }
}

// How many of a clash's members a message names; the rest are counted.
constexpr size_t kNamedMembers = 5;

std::string memberList(std::vector<OldName> members) {
  // Sorting the copy by name makes the message independent of walk or map order. With seven
  // members, five are quoted and the rest are counted as 2.
  std::sort(members.begin(), members.end(), [](const OldName& a, const OldName& b) { return a.name < b.name; });
  std::string out;
  for (size_t i = 0; i < members.size() && i < kNamedMembers; ++i) {
    out += (i > 0 ? ", " : "") + Sprintf("%q", members[i].name + (members[i].dir ? "/" : ""));
  }
  if (members.size() > kNamedMembers) out += Sprintf(" 외 %d개", static_cast<int>(members.size() - kNamedMembers));
  return out;
}

// ", and n more such inputs" after the first one a refusal names.
std::string moreOf(size_t refused, std::string_view such) {
  // refused includes the input already named, so three refusals add a count of 2.
  return refused > 1 ? Sprintf(", %s 입력이 %d개 더 있다", such, static_cast<int>(refused - 1)) : "";
}

}  // namespace

OldNames::OldNames(std::vector<OldName> members, bool fold_case) : fold_(fold_case), members_(std::move(members)) {
  // try_emplace creates each spelling once, and only a new spelling is appended under its key, so
  // no spelling is listed twice under one key.
  auto place = [&](std::string_view spelling) -> Place& {
    auto [it, fresh] = places_.try_emplace(std::string(spelling));
    if (fresh) spellings_[nameKey(spelling, fold_)].push_back(it->first);
    return it->second;
  };
  for (const OldName& m : members_) {
    // Empty names get no place, matching Find's refusal of an empty name.
    if (m.name.empty()) continue;
    Place& p = place(m.name);
    (m.dir ? p.dir : p.file) = true;
    // Marks each enclosing folder as holding members, and stops at the first one already marked.
    // After "a/b/c", the member "a/b/d" marks "a/b" and stops there.
    eachParent(m.name, [&](std::string_view folder) {
      Place& f = place(folder);
      const bool seen = f.holds;
      f.holds = true;
      return seen;  // its own folders were named when it was
    });
  }
}

std::vector<std::string_view> OldNames::Find(std::string_view name) const {
  if (name.empty()) return {};
  // An exact spelling wins even where names fold, so a name spelt as stored is never ambiguous.
  if (places_.contains(name)) return {name};
  if (!fold_) return {};
  auto it = spellings_.find(nameKey(name, true));
  if (it == spellings_.end()) return {};
  // The key also covers folder names that exist only through their members, so these can be among
  // the spellings returned.
  return {it->second.begin(), it->second.end()};
}

bool OldNames::Unclear(const std::vector<std::string_view>& found, bool dir) const {
  if (found.size() < 2) return false;
  return std::any_of(found.begin(), found.end(), [&](std::string_view s) {
    const Place p = At(s);
    // For a folder entry, spellings that merely hold members do not count, because folders that
    // differ only in case merge into one.
    return p.file || p.dir || (!dir && p.holds);
  });
}

OldNames::Place OldNames::At(std::string_view spelling) const {
  auto it = places_.find(spelling);
  return it == places_.end() ? Place{} : it->second;
}

std::vector<OldName> OldNames::AtOrBelow(std::string_view spelling) const {
  std::vector<OldName> out;
  for (const OldName& m : members_) {
    // The '/' check keeps "ab/x" from counting as below "a".
    if (m.name == spelling ||
        (m.name.starts_with(spelling) && m.name.size() > spelling.size() && m.name[spelling.size()] == '/')) {
      out.push_back(m);
    }
  }
  return out;
}

std::vector<OldName> OldNames::Named(const std::vector<std::string_view>& found) const {
  std::vector<OldName> out;
  for (std::string_view s : found) {
    const Place p = At(s);
    // A spelling that is a folder member or only holds members is marked as a folder.
    out.push_back({std::string(s), !p.file});
  }
  return out;
}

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

bool NewNames::Takes(const OldNames& old, std::string_view member, bool dir) const {
  // Where names fold, member "A.txt" is taken by a new file "a.txt" when old.Find("a.txt") gives
  // only "A.txt". When the archive also has "a.txt", that exact spelling is found instead, and
  // "A.txt" stays.
  const Item* n = member.empty() ? nullptr : Find(member);
  if (n == nullptr || n->dir != dir) return false;
  const std::vector<std::string_view> found = old.Find(n->name);
  return found.size() == 1 && found.front() == member;
}

KeptNames::KeptNames(const std::vector<OldName>& kept, const std::vector<OldName>& replaced, bool fold_case)
    : all_(
          [&] {
            // Including replaced members lets a name spelt as a replaced member find it exactly,
            // instead of folding onto a kept member.
            std::vector<OldName> all = kept;
            all.insert(all.end(), replaced.begin(), replaced.end());
            return all;
          }(),
          fold_case),
      kept_(kept, fold_case) {}

bool KeptNames::TakenBy(const std::string& name, bool dir) const {
  if (name.empty()) return false;
  const std::vector<std::string_view> found = all_.Find(name);
  if (all_.Unclear(found, dir)) return true;
  if (found.size() == 1) {
    const OldNames::Place p = kept_.At(found.front());
    if (p.file || p.dir || (!dir && p.holds)) return true;
  }
  bool below_file = false;
  eachParent(name, [&](std::string_view folder) {
    // Any spelling of an enclosing folder that is a kept file would have to become a folder. The
    // walk stops at the first such file.
    for (std::string_view s : all_.Find(folder)) below_file = below_file || kept_.At(s).file;
    return below_file;
  });
  return below_file;
}

Error RefuseCaseTwins(const NewNames& fresh, const OldNames& old) {
  const NewNames::Item* first = nullptr;
  std::vector<std::string_view> twins;
  size_t refused = 0;
  for (const auto& entry : fresh.All()) {
    const NewNames::Item& n = entry.second;
    std::vector<std::string_view> found = old.Find(n.name);
    if (!old.Unclear(found, n.dir)) continue;
    // Only the first refused entry keeps its twins, and later ones are only counted.
    if (refused++ == 0) {
      first = &n;
      twins = std::move(found);
    }
  }
  if (first == nullptr) return {};
  return Errorf(
      "%w: %q — 아카이브의 %s, 이름이 똑같은 항목은 없다 (입력 %q%s; 바꿀 항목 하나만 남기고 나머지를 "
      "지우거나, 입력의 이름을 그 항목과 똑같이 맞춰 다시 한다)",
      ErrCaseTwins, first->name, memberList(old.Named(twins)), first->from.empty() ? first->name : first->from,
      moreOf(refused, "이런"));
}

Error RefuseKindClash(const NewNames& fresh, const OldNames& old) {
  // The members one new entry clashes with: those at or below the one name
  // it finds, where it is a file and they make a folder; the file it finds,
  // where it is a folder; the file a folder it lies in finds. A folder that
  // is itself a new entry is met as one. Only the input the refusal names
  // needs every member below a folder; for the others the folder will do.
  auto clashes = [&](const NewNames::Item& n, bool every_member) -> std::vector<OldName> {
    // The one-spelling check covers the entry's own name. The enclosing-folder walk below also
    // covers the case where Find gave several spellings or none.
    if (const std::vector<std::string_view> found = old.Find(n.name); found.size() == 1) {
      const OldNames::Place p = old.At(found.front());
      if (!n.dir && (p.dir || p.holds)) {
        return every_member ? old.AtOrBelow(found.front()) : std::vector<OldName>{{std::string(found.front()), true}};
      }
      if (n.dir && p.file) return {{std::string(found.front()), false}};
    }
    std::vector<OldName> out;
    eachParent(n.name, [&](std::string_view folder) {
      // A folder that is itself a new entry is checked on its own, so the walk stops there.
      if (fresh.Contains(folder)) return true;
      for (std::string_view s : old.Find(folder)) {
        if (old.At(s).file) out.push_back({std::string(s), false});
      }
      return !out.empty();
    });
    return out;
  };
  const NewNames::Item* first = nullptr;
  std::vector<OldName> members;
  size_t refused = 0;
  for (const auto& entry : fresh.All()) {
    // Only the entry the message will name needs every member below a folder; the others only
    // count.
    std::vector<OldName> met = clashes(entry.second, refused == 0);
    if (met.empty()) continue;
    if (refused++ == 0) {
      first = &entry.second;
      members = std::move(met);
    }
  }
  if (first == nullptr) return {};
  return Errorf(
      "%w: %q — 입력 %q (%s) 와 아카이브의 %s%s (그 항목을 먼저 지우거나 --base-dir 로 이름을 바꾸고 "
      "다시 한다)",
      ErrKindClash, first->name, first->from.empty() ? first->name : first->from, first->dir ? "폴더" : "파일",
      memberList(std::move(members)), moreOf(refused, "이렇게 갈리는"));
}

bool chosenBy(const Selector& s, std::string_view path) {
  if (s.Empty()) return false;
  const std::string cleaned = normalizeUpdatePath(path);
  // An empty cleaned path, such as the one "/" gives, is matched only as listed.
  return (!cleaned.empty() && s.Match(cleaned)) || s.Match(path);
}

qv::Result<std::vector<bool>> ChooseRemoved(const std::vector<std::string>& patterns,
                                            const std::vector<std::string>& exact,
                                            const std::vector<archive::Entry>& entries, bool fold_case) {
  std::vector<bool> chosen(entries.size(), false);
  auto exact_sel = newSelector({}, exact);
  if (!exact_sel.ok()) return exact_sel.error();
  // Exact paths choose first, and patterns only add to what they chose.
  for (size_t i = 0; i < entries.size(); ++i) chosen[i] = chosenBy(*exact_sel, entries[i].Path);

  std::vector<size_t> hits;
  auto choose = [&](const std::string& pattern, bool folded) -> Error {
    // For a folded match, both the pattern and each path go through nameKey.
    auto sel = newSelector({folded ? nameKey(pattern, true) : pattern}, {});
    if (!sel.ok()) return sel.error();
    hits.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (chosenBy(*sel, folded ? nameKey(entries[i].Path, true) : entries[i].Path)) hits.push_back(i);
    }
    return {};
  };
  for (const std::string& pattern : patterns) {
    if (Error err = choose(pattern, false)) return err;
    // The folded retry runs only when the spelled match chose nothing.
    if (hits.empty() && fold_case) {
      if (Error err = choose(pattern, true)) return err;
      // Found by case alone: two members the pattern finds that differ only
      // in case are one file where names fold, and which was meant is not
      // known.
      std::map<std::string, std::vector<OldName>, std::less<>> by_key;
      for (size_t i : hits) {
        std::string name = normalizeUpdatePath(entries[i].Path);
        std::vector<OldName>& same = by_key[nameKey(name, true)];
        // Paths that clean to the same name, such as "./a.txt" and "a.txt", count once.
        if (std::none_of(same.begin(), same.end(), [&](const OldName& o) { return o.name == name; })) {
          same.push_back({std::move(name), entries[i].IsDir});
        }
      }
      for (const auto& [key, same] : by_key) {
        // The first key in order with two spellings refuses the whole delete.
        if (same.size() < 2) continue;
        return Errorf(
            "%w: %q — 아카이브의 %s, 이름이 똑같은 항목은 없다 (지울 항목을 아카이브에 "
            "적힌 그대로 다시 지정한다)",
            ErrCaseTwins, pattern, memberList(same));
      }
    }
    for (size_t i : hits) chosen[i] = true;
  }
  return chosen;
}

}  // namespace qv::app::detail

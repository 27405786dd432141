#include "archive/format/iso/tree_compare.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/format/iso/joliet_names.h"
#include "base/format.h"
#include "base/utf.h"

namespace qv::archive::iso::detail {
namespace {

bool equalFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return utf::AsciiLower(x) == utf::AsciiLower(y); });
}

bool lessFolded(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return utf::AsciiLower(x) < utf::AsciiLower(y); });
}

// The folder a path lies in ("" for the root), and its own name.
std::string_view parentOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}
std::string_view nameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

std::string joined(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  if (!folder.empty()) path.append(folder).push_back('/');
  path.append(name);
  return path;
}

// The path with " (n)" before its name's extension.
std::string numbered(std::string_view path, int n) {
  const std::string_view name = nameOf(path);
  const size_t dot = name.rfind('.');
  const size_t at = path.size() - name.size() + (dot == std::string_view::npos || dot == 0 ? name.size() : dot);
  return Sprintf("%s (%d)%s", path.substr(0, at), n, path.substr(at));
}

// How many names the search for a file's partner among its folder's
// entries may compare in all: a sound image needs a few per file either
// tree lists alone, and a hostile one with many such files in one folder
// stops there, listing none of the rest.
constexpr int64_t kSiblingBudget = int64_t{1} << 22;

// A file whose data a tree describes: not a folder or a link, with its
// extents; nothing for a file the tree itself already doubts (its records
// broke off), which vouches for nothing.
template <typename E>
const FileInfo* dataOf(const E& e, const std::vector<FileInfo>& files) {
  if (e.IsDir || isLink(e) || e.Ref < 0 || static_cast<size_t>(e.Ref) >= files.size()) return nullptr;
  const FileInfo& f = files[static_cast<size_t>(e.Ref)];
  if (f.extents.empty() || f.doubt >= 0) return nullptr;
  return &f;
}

template <typename OtherTree>
class Comparison {
 public:
  Comparison(Tree& listed, const OtherTree& other, const TreeNames& names)
      : listed_(listed),
        other_(other),
        names_(names),
        taken_(other.entries.size(), false),
        paired_(listed.entries.size(), false) {
    // A file's data is one slot of files: sized at once, neither index
    // grows by doubling while both trees are held.
    files_.reserve(other_.files.size());
    starts_.reserve(other_.files.size());
    for (size_t i = 0; i < other_.entries.size(); ++i) {
      const FileInfo* f = dataOf(other_.entries[i], other_.files);
      if (f == nullptr) continue;
      files_.push_back(static_cast<uint32_t>(i));
      if (f->size > 0) starts_.emplace_back(f->extents.front().off, static_cast<uint32_t>(i));
    }
    std::sort(starts_.begin(), starts_.end());
  }

  void Run() {
    std::vector<size_t> left;
    left.reserve(listed_.files.size());
    for (size_t i = 0; i < listed_.entries.size(); ++i) {
      if (dataOf(listed_.entries[i], listed_.files) != nullptr) left.push_back(i);
    }
    // Where the data starts and the same name: every file of a sound
    // image. Files are paired a group of one start at a time, so hard
    // links (many records of one extent) cost what their count does.
    pairByStart(left, [&](std::vector<size_t>& mine, std::vector<uint32_t>& theirs) { sameNames(mine, theirs); });
    const auto exact = [](std::string_view a, std::string_view b) { return a < b; };
    // By path, where both trees give the files' own names: a damaged
    // extent or size still finds its file.
    if (names_.namesKept) {
      index(byPath_, exact);
      pairBy(left, [&](size_t i) { return inIndex(byPath_, i, exact); });
    }
    // Where the data starts: a name the other tree had to cut or change
    // first, then any name (a damaged one, a numbered one, or the plain
    // tree's short form), in order.
    if (names_.namesKept) {
      pairByStart(left, [&](std::vector<size_t>& mine, std::vector<uint32_t>& theirs) { agreeingNames(mine, theirs); });
    }
    pairByStart(left, [&](std::vector<size_t>& mine, std::vector<uint32_t>& theirs) { inOrder(mine, theirs); });
    // By path with letters folded, for a file whose place and name the
    // plain tree spells its own way.
    index(folded_, lessFolded);
    pairBy(left, [&](size_t i) { return inIndex(folded_, i, lessFolded); });
  }

  // Gives each listed file confirmed as one of a run of records that
  // repeat one name (the other tree holds each as a file of its own) a name
  // of its own, and tells so in listed.notes: one of the run keeps the
  // name (the one the other tree names alike, else the first), the others
  // take the other tree's name, or the name numbered where that is taken.
  void TellRepeatedApart() {
    if (repeatedPairs_.empty()) return;
    std::stable_sort(repeatedPairs_.begin(), repeatedPairs_.end(), [&](const auto& a, const auto& b) {
      return listedEntry(a.first).Path < listedEntry(b.first).Path;
    });
    std::unordered_set<std::string> taken;
    for (const Entry& e : listed_.entries) taken.insert(utf::AsciiLower(e.Path));
    int64_t renamed = 0;
    for (size_t run = 0; run < repeatedPairs_.size();) {
      const std::string name = listedEntry(repeatedPairs_[run].first).Path;
      size_t end = run;
      while (end < repeatedPairs_.size() && listedEntry(repeatedPairs_[end].first).Path == name) ++end;
      size_t keeper = run;
      for (size_t k = run; k < end; ++k) {
        if (equalFolded(nameOf(name), nameOf(pathOf(repeatedPairs_[k].second)))) {
          keeper = k;
          break;
        }
      }
      for (size_t k = run; k < end; ++k) {
        if (k == keeper) continue;
        std::string path = joined(parentOf(name), nameOf(pathOf(repeatedPairs_[k].second)));
        const bool theirs = !taken.contains(utf::AsciiLower(path));
        for (int n = 2; taken.contains(utf::AsciiLower(path)); ++n) path = numbered(name, n);
        taken.insert(utf::AsciiLower(path));
        if (renamed++ < static_cast<int64_t>(DamageRecord::kShown)) {
          listed_.notes.push_back(Sprintf("%s에 이름이 %q 인 파일이 여럿 있다 — 하나를 %q 로 보인다%s", names_.listed,
                                          name, path, theirs ? Sprintf(" (%s의 이름대로)", names_.other) : ""));
        }
        listed_.entries[repeatedPairs_[k].first].Path = std::move(path);
      }
      run = end;
    }
    if (renamed > static_cast<int64_t>(DamageRecord::kShown)) {
      listed_.notes.push_back(Sprintf("그 밖에 이름을 바꿔 보인 파일이 %d개 더 있다", renamed - DamageRecord::kShown));
    }
  }

  // The other tree's entries that none of the ways paired and that the
  // listed tree lacks, each with the path it takes in the listing: its own
  // name in the listed folder its folder stands for. Folders are never
  // paired: one is known by its files' partners, else by its name in the
  // folder above. A file left over may still be in the listed folder
  // under a name that agrees (an empty one, which no start finds).
  std::vector<OtherOnly> Leftovers(const std::unordered_set<std::string>& otherDamaged) {
    std::vector<OtherOnly> out;
    for (uint32_t o = 0; o < other_.entries.size(); ++o) {
      const auto& e = other_.entries[o];
      if (taken_[o] || isLink(e) || (e.IsDir && folders_.contains(e.Path))) continue;
      const std::string_view up = parentOf(e.Path), name = nameOf(e.Path);
      const std::optional<std::string_view> folder = listedFolder(up);
      // A folder the listing has no place for, one the other tree could not
      // read whole, or one the listed tree lost (its other tree's entries
      // are taken or named where the loss is told): what it holds is
      // confirmed by nothing here.
      if (!folder || otherDamaged.contains(std::string(up)) || lostAt(*folder)) continue;
      const std::optional<size_t> i = partner(*folder, name, e.IsDir);
      if (i == kGaveUp) continue;
      if (i) {
        const Entry& mine = listedEntry(*i);
        if (e.IsDir && mine.IsDir) folders_.emplace(e.Path, mine.Path);
        if (!e.IsDir && !paired_[*i] && dataOf(mine, listed_.files) && dataOf(e, other_.files)) pair(*i, o);
        continue;
      }
      // The plain tree's names are short forms: a folder of its own or an
      // empty file there may be one the listed tree names otherwise. A file
      // with data that no listed file starts at is its own.
      if (!names_.namesKept && (e.IsDir || !hasData(e))) continue;
      std::string path = joined(*folder, name);
      if (e.IsDir) folders_.emplace(e.Path, path);
      out.push_back({o, std::move(path)});
    }
    return out;
  }

 private:
  static constexpr size_t kGaveUp = SIZE_MAX;

  bool hasData(const typename decltype(OtherTree::entries)::value_type& e) const {
    return e.Ref >= 0 && static_cast<size_t>(e.Ref) < other_.files.size() &&
           other_.files[static_cast<size_t>(e.Ref)].size > 0;
  }

  // Whether the listed folder is one the listed tree lost, or lies in one.
  bool lostAt(std::string_view folder) {
    if (listed_.lost.empty()) return false;
    if (!lost_) {
      lost_.emplace();
      for (const LostDir& d : listed_.lost) lost_->insert(d.path);
    }
    while (true) {
      if (lost_->contains(std::string(folder))) return true;
      if (folder.empty()) return false;
      folder = parentOf(folder);
    }
  }

  std::optional<std::string_view> listedFolder(std::string_view other_folder) const {
    if (other_folder.empty()) return std::string_view();
    const auto it = folders_.find(std::string(other_folder));
    if (it == folders_.end()) return std::nullopt;
    return std::string_view(it->second);
  }

  // The entry of the listed folder that an entry of the other tree named
  // `name` stands for: one of the same name (any kind: the name is
  // taken), else an unpaired one of its kind whose name agrees; kGaveUp
  // once the budget is spent.
  std::optional<size_t> partner(std::string_view folder, std::string_view name, bool dir) {
    sortSiblings();
    const auto place = [&](uint32_t i) { return std::pair(parentOf(listedEntry(i).Path), nameOf(listedEntry(i).Path)); };
    const auto lo =
        std::partition_point(siblings_.begin(), siblings_.end(), [&](uint32_t i) { return place(i).first < folder; });
    const auto hi = std::partition_point(lo, siblings_.end(), [&](uint32_t i) { return place(i).first == folder; });
    if (names_.namesKept) {
      const auto at = std::partition_point(lo, hi, [&](uint32_t i) { return place(i).second < name; });
      if (at != hi && place(*at).second == name) return *at;
    }
    for (auto it = lo; it != hi; ++it) {
      if (--siblingBudget_ < 0) return kGaveUp;
      const Entry& mine = listedEntry(*it);
      if (!names_.namesKept) {
        if (equalFolded(nameOf(mine.Path), name)) return *it;
      } else if (mine.IsDir == dir && !paired_[*it] && nameAgrees(folder, nameOf(mine.Path), name)) {
        return *it;
      }
    }
    return std::nullopt;
  }

  // The listed entries by folder, then by name: sorted the first time a
  // partner is looked for.
  void sortSiblings() {
    if (siblingsSorted_) return;
    siblingsSorted_ = true;
    siblings_.resize(listed_.entries.size());
    for (size_t i = 0; i < siblings_.size(); ++i) siblings_[i] = static_cast<uint32_t>(i);
    std::sort(siblings_.begin(), siblings_.end(), [&](uint32_t a, uint32_t b) {
      const std::string_view x = listedEntry(a).Path, y = listedEntry(b).Path;
      return std::pair(parentOf(x), nameOf(x)) < std::pair(parentOf(y), nameOf(y));
    });
  }

  const std::string& pathOf(uint32_t o) const { return other_.entries[o].Path; }
  const FileInfo& otherData(uint32_t o) const { return other_.files[static_cast<size_t>(other_.entries[o].Ref)]; }
  const Entry& listedEntry(size_t i) const { return listed_.entries[i]; }
  FileInfo& listedData(size_t i) { return listed_.files[static_cast<size_t>(listed_.entries[i].Ref)]; }

  // Pairs each file of `left` that `find` finds a partner for, judges the
  // pair, and keeps the rest in `left` for the next way of finding.
  template <typename Find>
  void pairBy(std::vector<size_t>& left, Find find) {
    size_t kept = 0;
    for (const size_t i : left) {
      const std::optional<uint32_t> o = find(i);
      if (!o) {
        left[kept++] = i;
        continue;
      }
      pair(i, *o);
    }
    left.resize(kept);
  }

  // Calls match(mine, theirs) for each start that files of `left` and
  // unpaired files of the other tree share: mine in walk order, theirs by
  // where their data starts, then in walk order. Keeps in `left` the files
  // left unpaired.
  template <typename Match>
  void pairByStart(std::vector<size_t>& left, Match match) {
    std::vector<std::pair<int64_t, size_t>> mine;
    for (const size_t i : left) {
      const FileInfo& f = listedData(i);
      if (f.size > 0) mine.emplace_back(f.extents.front().off, i);
    }
    std::sort(mine.begin(), mine.end());
    std::vector<size_t> group;
    std::vector<uint32_t> theirs;
    for (size_t g = 0; g < mine.size();) {
      const int64_t start = mine[g].first;
      group.clear();
      for (; g < mine.size() && mine[g].first == start; ++g) group.push_back(mine[g].second);
      theirs.clear();
      for (auto it = std::lower_bound(starts_.begin(), starts_.end(), std::make_pair(start, uint32_t{0}));
           it != starts_.end() && it->first == start; ++it) {
        if (!taken_[it->second]) theirs.push_back(it->second);
      }
      if (!theirs.empty()) match(group, theirs);
    }
    std::erase_if(left, [&](size_t i) { return paired_[i]; });
  }

  // Pairs the files of one start whose paths are the same (letters folded
  // unless both trees keep the names).
  void sameNames(const std::vector<size_t>& mine, std::vector<uint32_t>& theirs) {
    const auto less = [&](std::string_view a, std::string_view b) { return names_.namesKept ? a < b : lessFolded(a, b); };
    std::stable_sort(theirs.begin(), theirs.end(), [&](uint32_t a, uint32_t b) { return less(pathOf(a), pathOf(b)); });
    for (const size_t i : mine) {
      const std::string& path = listedEntry(i).Path;
      auto it = std::partition_point(theirs.begin(), theirs.end(), [&](uint32_t o) { return less(pathOf(o), path); });
      for (; it != theirs.end() && !less(path, pathOf(*it)); ++it) {
        if (taken_[*it]) continue;
        pair(i, *it);
        break;
      }
    }
  }

  // Pairs the files of one start whose names agree as the writer makes a
  // Joliet name of a Rock Ridge one, found by the key of the name: a few
  // tries for each file, whatever the group's size.
  void agreeingNames(const std::vector<size_t>& mine, const std::vector<uint32_t>& theirs) {
    constexpr int kTries = 8;
    std::unordered_multimap<std::string, uint32_t> byKey;
    for (const uint32_t o : theirs) byKey.emplace(jolietKey(nameOf(pathOf(o))), o);
    for (const size_t i : mine) {
      const std::string& path = listedEntry(i).Path;
      int tries = kTries;
      const auto [lo, hi] = byKey.equal_range(jolietKey(nameOf(path)));
      for (auto it = lo; it != hi && tries > 0; ++it) {
        --tries;
        if (taken_[it->second] || !pathsAgree(path, pathOf(it->second))) continue;
        pair(i, it->second);
        break;
      }
    }
  }

  // Pairs the files of one start left over, those of the same size first,
  // each in walk order.
  void inOrder(const std::vector<size_t>& mine, std::vector<uint32_t>& theirs) {
    const auto size = [&](uint32_t o) { return otherData(o).size; };
    std::stable_sort(theirs.begin(), theirs.end(), [&](uint32_t a, uint32_t b) { return size(a) < size(b); });
    for (const size_t i : mine) {
      const int64_t want = listedData(i).size;
      auto it = std::partition_point(theirs.begin(), theirs.end(), [&](uint32_t o) { return size(o) < want; });
      for (; it != theirs.end() && size(*it) == want && taken_[*it]; ++it) {
      }
      if (it != theirs.end() && size(*it) == want) pair(i, *it);
    }
    auto next = theirs.begin();
    for (const size_t i : mine) {
      if (paired_[i]) continue;
      while (next != theirs.end() && taken_[*next]) ++next;
      if (next == theirs.end()) return;
      pair(i, *next);
    }
  }

  // The other tree's files left unpaired by the ways before, by path as
  // `less` orders it: few, but for a damaged image.
  template <typename Less>
  void index(std::vector<uint32_t>& out, Less less) {
    out.clear();
    for (const uint32_t o : files_) {
      if (!taken_[o]) out.push_back(o);
    }
    std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) { return less(pathOf(a), pathOf(b)); });
  }

  // The one file of `by` whose path `less` cannot tell from i's, while it
  // is unpaired.
  template <typename Less>
  std::optional<uint32_t> inIndex(const std::vector<uint32_t>& by, size_t i, Less less) const {
    const std::string& path = listedEntry(i).Path;
    const auto lo = std::partition_point(by.begin(), by.end(), [&](uint32_t o) { return less(pathOf(o), path); });
    const auto hi = std::partition_point(lo, by.end(), [&](uint32_t o) { return !less(path, pathOf(o)); });
    if (hi - lo != 1 || taken_[*lo]) return std::nullopt;
    return *lo;
  }

  void judge(size_t i, uint32_t o) {
    FileInfo& mine = listedData(i);
    const FileInfo& theirs = otherData(o);
    std::string differs;
    const auto add = [&](const std::string& what) {
      if (!differs.empty()) differs += ", ";
      differs += what;
    };
    if (mine.size != theirs.size) add(Sprintf("크기 %d / %d", mine.size, theirs.size));
    // An empty file reads nothing, so where its extent starts does not
    // matter; writers leave that field at any value.
    const bool empty = mine.size == 0 && theirs.size == 0;
    if (!empty && mine.extents.front().off != theirs.extents.front().off) {
      add(Sprintf("위치 %d / %d", mine.extents.front().off, theirs.extents.front().off));
    } else if (!empty && mine.size == theirs.size && !sameExtents(mine, theirs)) {
      add(Sprintf("구간 %d개 / %d개", mine.extents.size(), theirs.extents.size()));
    }
    const std::string& path = listedEntry(i).Path;
    if (names_.namesKept && path != pathOf(o) && !pathsAgree(path, pathOf(o))) {
      add(Sprintf("이름 %q / %q", path, pathOf(o)));
    }
    if (differs.empty()) return;
    std::string doubt = Sprintf("%s 레코드와 %s 레코드가 다르다 (%s) — 어느 쪽이 맞는지 알 수 없다", names_.listed,
                                names_.other, differs);
    listed_.skipped.Note(Sprintf("파일 %q 의 %s", path, doubt));
    listed_.Doubt(mine, std::move(doubt));
  }

  void pair(size_t i, uint32_t o) {
    taken_[o] = true;
    paired_[i] = true;
    noteFolders(listedEntry(i).Path, pathOf(o));
    judge(i, o);
    // One of records that repeat a name, held by the other tree as a file
    // of its own with the same data: the records are files of their own.
    FileInfo& mine = listedData(i);
    const FileInfo& theirs = otherData(o);
    if (mine.repeated && mine.doubt < 0 && !theirs.repeated) {
      mine.repeated = false;
      repeatedPairs_.emplace_back(i, o);
    }
  }

  // The folders of a pair of files stand for each other, and so do the
  // folders above them, as far as both paths go.
  void noteFolders(std::string_view mine, std::string_view theirs) {
    std::string_view a = parentOf(mine), b = parentOf(theirs);
    // Files are paired in walk order: most follow one of their folder.
    if (b == lastNoted_) return;
    lastNoted_ = b;
    while (!a.empty() && !b.empty()) {
      if (!folders_.emplace(std::string(b), std::string(a)).second) return;
      a = parentOf(a);
      b = parentOf(b);
    }
  }

  // Whether the other tree's path can be what its writer made of the
  // listed one, name by name (names kept: Rock Ridge beside Joliet).
  bool pathsAgree(std::string_view rr, std::string_view joliet) {
    size_t from = 0;  // where rr's next name starts, after its folder and a "/"
    while (true) {
      const size_t a = rr.find('/', from), b = joliet.find('/');
      if ((a == std::string_view::npos) != (b == std::string_view::npos)) return false;
      const std::string_view folder = from == 0 ? std::string_view() : rr.substr(0, from - 1);
      if (!nameAgrees(folder, rr.substr(from, a - from), joliet.substr(0, b))) return false;
      if (a == std::string_view::npos) return true;
      from = a + 1;
      joliet.remove_prefix(b + 1);
    }
  }

  // A Joliet name agrees with the Rock Ridge name in `folder` as the
  // writer made it; a number it put in is only the writer's where another
  // name of the folder would have come out alike.
  bool nameAgrees(std::string_view folder, std::string_view rr, std::string_view joliet) {
    if (jolietNameAgrees(rr, joliet)) return true;
    return jolietNumbered(rr, joliet) && alikeInFolder(folder, rr);
  }

  static std::string alikeKey(std::string_view folder, std::string_view name) {
    std::string key(folder);
    key.push_back('/');
    key += jolietAlike(name);
    return key;
  }

  // Whether another entry of the listed folder comes out as the same
  // Joliet name before the writer keeps them apart. Asked only of names
  // that disagree otherwise, so a sound image whose names Joliet holds as
  // they are never counts them.
  bool alikeInFolder(std::string_view folder, std::string_view name) {
    if (!alike_) {
      alike_.emplace();
      for (const Entry& e : listed_.entries) ++(*alike_)[alikeKey(parentOf(e.Path), nameOf(e.Path))];
    }
    const auto it = alike_->find(alikeKey(folder, name));
    return it != alike_->end() && it->second > 1;
  }

  static bool sameExtents(const FileInfo& a, const FileInfo& b) {
    return std::equal(a.extents.begin(), a.extents.end(), b.extents.begin(), b.extents.end(),
                      [](const Extent& x, const Extent& y) { return x.off == y.off && x.length == y.length; });
  }

  Tree& listed_;
  const OtherTree& other_;
  const TreeNames& names_;
  std::vector<bool> taken_;                           // by entry of other_
  std::vector<uint32_t> files_;                       // other_'s files
  std::vector<std::pair<int64_t, uint32_t>> starts_;  // those with data, by where it starts
  std::vector<uint32_t> byPath_, folded_;             // those left unpaired, by path and by folded path
  std::vector<bool> paired_;                          // by entry of listed_
  // The listed folder each folder of other_ stands for, as far as known.
  std::unordered_map<std::string, std::string> folders_;
  std::string_view lastNoted_;  // the other folder noted last
  // Each listed folder's names as the writer makes them alike, counted.
  std::optional<std::unordered_map<std::string, uint32_t>> alike_;
  std::vector<uint32_t> siblings_;                          // listed_'s entries by folder, once asked
  std::vector<std::pair<size_t, uint32_t>> repeatedPairs_;  // repeated records the other tree told apart
  bool siblingsSorted_ = false;
  std::optional<std::unordered_set<std::string>> lost_;  // listed_.lost's paths, once asked
  int64_t siblingBudget_ = kSiblingBudget;
};

template <typename OtherTree>
std::vector<OtherOnly> compare(Tree& listed, const OtherTree& other, const TreeNames& names) {
  if (listed.entries.size() > kMaxEntries || other.entries.size() > kMaxEntries) return {};
  Comparison<OtherTree> c(listed, other, names);
  c.Run();
  const std::unordered_set<std::string> damaged(other.damagedDirs.begin(), other.damagedDirs.end());
  std::vector<OtherOnly> only = c.Leftovers(damaged);
  c.TellRepeatedApart();
  return only;
}

}  // namespace

std::vector<OtherOnly> compareTrees(Tree& listed, const Tree& other, const TreeNames& names) {
  return compare(listed, other, names);
}

std::vector<OtherOnly> compareTrees(Tree& listed, const SlimTree& other, const TreeNames& names) {
  return compare(listed, other, names);
}

}  // namespace qv::archive::iso::detail

#include "archive/format/iso/tree_compare.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/utf.h"

namespace qv::archive::iso::detail {
namespace {

constexpr size_t kJolietUnits = 64;
constexpr size_t kJolietLongUnits = 103;

// Characters Joliet forbids or writers replace for Windows' sake: a
// writer puts "_" in their place.
bool jolietHolds(char32_t c) {
  if (c < 0x20 || c > 0xFFFF) return false;
  switch (c) {
    case '*':
    case '/':
    case ':':
    case ';':
    case '?':
    case '\\':
    case '"':
    case '<':
    case '>':
    case '|': return false;
    default: return true;
  }
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    const utf::Decoded d = utf::DecodeRune(s);
    out.push_back(d.rune);
    s.remove_prefix(d.size);
  }
  return out;
}

std::u32string bytesOf(std::string_view s) {
  std::u32string out;
  for (const char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The name as Joliet's listing cleans it: trailing blanks gone, then one
// trailing dot of a name that is not all dots.
std::string_view asListed(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (!name.empty() && name.back() == '.' && name.find_first_not_of('.') != std::string_view::npos) {
    name.remove_suffix(1);
  }
  return name;
}

// `bytewise`: rr is taken byte by byte, as a writer that read the name in
// a single-byte character set did; any character may stand for a byte
// above ASCII then.
bool agreesAs(const std::u32string& rr, const std::u32string& joliet, bool bytewise) {
  if (rr.size() > kJolietLongUnits || (rr.size() > kJolietUnits && rr.size() != joliet.size())) return true;
  if (rr.size() != joliet.size()) return false;
  for (size_t i = 0; i < rr.size(); ++i) {
    const char32_t r = rr[i], j = joliet[i];
    if (r == j) continue;
    if (bytewise && r >= 0x80 && (j == '_' || j >= 0x80)) continue;
    if (!jolietHolds(r) && j == '_') continue;
    return false;
  }
  return true;
}

bool pathAgrees(std::string_view rr, std::string_view joliet) {
  while (true) {
    const size_t a = rr.find('/'), b = joliet.find('/');
    if ((a == std::string_view::npos) != (b == std::string_view::npos)) return false;
    if (!jolietNameAgrees(rr.substr(0, a), joliet.substr(0, b))) return false;
    if (a == std::string_view::npos) return true;
    rr.remove_prefix(a + 1);
    joliet.remove_prefix(b + 1);
  }
}

bool equalFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return utf::AsciiLower(x) == utf::AsciiLower(y); });
}

bool lessFolded(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return utf::AsciiLower(x) < utf::AsciiLower(y); });
}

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
      : listed_(listed), other_(other), names_(names), taken_(other.entries.size(), false) {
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
    // image, found from an index of numbers.
    pairBy(left, [&](size_t i) { return sameStart(i, Fit::kSame); });
    const auto exact = [](std::string_view a, std::string_view b) { return a < b; };
    // By path, where both trees give the files' own names: a damaged
    // extent or size still finds its file.
    if (names_.namesKept) {
      index(byPath_, exact);
      pairBy(left, [&](size_t i) { return inIndex(byPath_, i, exact); });
    }
    // Where the data starts: a name the other tree had to cut or change
    // first, then any name (a damaged one, or the plain tree's short form).
    if (names_.namesKept) pairBy(left, [&](size_t i) { return sameStart(i, Fit::kAgrees); });
    pairBy(left, [&](size_t i) { return sameStart(i, Fit::kAny); });
    // By path with letters folded, for a file whose place and name the
    // plain tree spells its own way.
    index(folded_, lessFolded);
    pairBy(left, [&](size_t i) { return inIndex(folded_, i, lessFolded); });
  }

 private:
  enum class Fit { kSame, kAgrees, kAny };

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
      taken_[*o] = true;
      judge(i, *o);
    }
    left.resize(kept);
  }

  std::optional<uint32_t> sameStart(size_t i, Fit fit) {
    const FileInfo& f = listedData(i);
    if (f.size == 0) return std::nullopt;
    const int64_t start = f.extents.front().off;
    const std::string& path = listedEntry(i).Path;
    for (auto it = std::lower_bound(starts_.begin(), starts_.end(), std::make_pair(start, uint32_t{0}));
         it != starts_.end() && it->first == start; ++it) {
      if (taken_[it->second]) continue;
      const std::string& theirs = pathOf(it->second);
      const bool fits = fit == Fit::kAny || (fit == Fit::kAgrees && pathAgrees(path, theirs)) ||
                        (fit == Fit::kSame && (names_.namesKept ? path == theirs : equalFolded(path, theirs)));
      if (fits) return it->second;
    }
    return std::nullopt;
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
    if (mine.extents.front().off != theirs.extents.front().off) {
      add(Sprintf("위치 %d / %d", mine.extents.front().off, theirs.extents.front().off));
    } else if (mine.size == theirs.size && !sameExtents(mine, theirs)) {
      add(Sprintf("구간 %d개 / %d개", mine.extents.size(), theirs.extents.size()));
    }
    const std::string& path = listedEntry(i).Path;
    if (names_.namesKept && path != pathOf(o) && !pathAgrees(path, pathOf(o)))
      add(Sprintf("이름 %q / %q", path, pathOf(o)));
    if (differs.empty()) return;
    std::string doubt = Sprintf("%s 레코드와 %s 레코드가 다르다 (%s) — 어느 쪽이 맞는지 알 수 없다", names_.listed,
                                names_.other, differs);
    listed_.skipped.Note(Sprintf("파일 %q 의 %s", path, doubt));
    listed_.Doubt(mine, std::move(doubt));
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
};

}  // namespace

bool jolietNameAgrees(std::string_view rr, std::string_view joliet) {
  rr = asListed(rr);
  const std::u32string points = codePoints(rr);
  // A character past UCS-2 is written as a pair, replaced, or ends the
  // name, as the writer chose.
  if (std::any_of(points.begin(), points.end(), [](char32_t c) { return c > 0xFFFF; })) return true;
  const std::u32string theirs = codePoints(joliet);
  return agreesAs(points, theirs, false) || agreesAs(bytesOf(rr), theirs, true);
}

namespace {

template <typename OtherTree>
void compare(Tree& listed, const OtherTree& other, const TreeNames& names) {
  if (listed.entries.size() > kMaxEntries || other.entries.size() > kMaxEntries) return;
  Comparison<OtherTree>(listed, other, names).Run();
}

}  // namespace

void compareTrees(Tree& listed, const Tree& other, const TreeNames& names) { compare(listed, other, names); }

void compareTrees(Tree& listed, const SlimTree& other, const TreeNames& names) { compare(listed, other, names); }

}  // namespace qv::archive::iso::detail

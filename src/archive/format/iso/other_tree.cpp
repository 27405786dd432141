#include "archive/format/iso/other_tree.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/utf.h"

namespace qv::archive::iso::detail {
namespace {

// How many lost files a text names; the rest are counted.
constexpr size_t kNamed = 5;

// The folder an entry's path lies in; "" for the root.
std::string_view parentOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Lists an entry of the other tree at `path`, with its data.
void append(Tree& listed, const Tree& other, const Entry& e, std::string path) {
  Entry copy = e;
  copy.Path = std::move(path);
  if (e.Ref >= 0 && static_cast<size_t>(e.Ref) < other.files.size()) {
    copy.Ref = static_cast<int32_t>(listed.files.size());
    listed.files.push_back(other.files[static_cast<size_t>(e.Ref)]);
    // Its doubt, if any, is told in the other tree's own list.
    if (const std::string* doubt = other.DoubtOf(listed.files.back())) listed.Doubt(listed.files.back(), *doubt);
  }
  listed.entries.push_back(std::move(copy));
}

// What the other tree says about one lost directory.
struct Answer {
  bool sound = false;  // other holds the directory, read whole and sound
  int64_t added = 0;   // entries taken from other
  int64_t lostFiles = 0;
  std::vector<std::string> named;  // the first kNamed of them
};

// Where a folder of the other tree stands: the lost directory at or above
// it (-1: none), and whether every folder from that one down to it was
// read sound.
struct Place {
  int64_t lost = -1;
  bool clean = false;
};

class Recovery {
 public:
  Recovery(Tree& listed, const Tree& other) : listed_(listed), other_(other), answers_(listed.lost.size()) {
    for (size_t i = 0; i < listed_.lost.size(); ++i) lostAt_.emplace(utf::AsciiLower(listed_.lost[i].path), i);
    for (const std::string& d : other_.damagedDirs) damaged_.insert(utf::AsciiLower(d));
    for (const Entry& e : listed_.entries) {
      std::string path = utf::AsciiLower(e.Path);
      if (std::optional<std::string> key = dataKey(path, e, listed_.files)) haveData_.insert(std::move(*key));
      have_.insert(std::move(path));
    }
  }

  std::vector<Answer> Run() {
    if (lostAt_.empty()) return std::move(answers_);
    places_.emplace("", placeOf(""));
    // The walk lists a folder before anything inside it, so a folder's
    // place is known before its entries are met.
    for (const Entry& e : other_.entries) {
      std::string path = utf::AsciiLower(e.Path);
      const auto up = places_.find(std::string(parentOf(path)));
      if (up == places_.end()) continue;
      const Place at = up->second;
      if (e.IsDir) places_.emplace(path, placeOf(path, at));
      if (at.lost < 0 || have_.contains(path)) continue;
      // The primary tree may spell a name its own way (capitals, a short
      // form), so a file is also known by its data in the same folder.
      if (std::optional<std::string> key = dataKey(path, e, other_.files); key && haveData_.contains(*key)) continue;
      Answer& a = answers_[static_cast<size_t>(at.lost)];
      if (at.clean) {
        take(e, listed_.lost[static_cast<size_t>(at.lost)].path);
        have_.insert(std::move(path));
        ++a.added;
      } else if (!e.IsDir) {
        if (a.named.size() < kNamed) a.named.push_back(e.Path);
        ++a.lostFiles;
      }
    }
    return std::move(answers_);
  }

 private:
  // A file with data, by its folder (folded) and where its data starts.
  static std::optional<std::string> dataKey(std::string_view path, const Entry& e, const std::vector<FileInfo>& files) {
    if (e.IsDir || e.Ref < 0 || static_cast<size_t>(e.Ref) >= files.size()) return std::nullopt;
    const FileInfo& f = files[static_cast<size_t>(e.Ref)];
    if (f.size == 0 || f.extents.empty()) return std::nullopt;
    return Sprintf("%s\n%d", parentOf(path), f.extents.front().off);
  }

  // The place of a folder of the other tree at `path` (folded), inside the
  // folder whose place is `up` (nothing for the root).
  Place placeOf(const std::string& path, std::optional<Place> up = std::nullopt) {
    const bool sound = !damaged_.contains(path);
    if (const auto lost = lostAt_.find(path); lost != lostAt_.end()) {
      answers_[lost->second].sound = sound;
      return {static_cast<int64_t>(lost->second), sound};
    }
    if (!up) return {};
    return {up->lost, up->clean && sound};
  }

  // Lists an entry of the other tree under the listed spelling of the lost
  // directory it lies in (the folded paths match, and folding keeps every
  // byte's place).
  void take(const Entry& e, const std::string& lost_dir) {
    if (listed_.entries.size() >= kMaxEntries) return;
    std::string path = e.Path;
    path.replace(0, lost_dir.size(), lost_dir);
    append(listed_, other_, e, std::move(path));
  }

  Tree& listed_;
  const Tree& other_;
  std::vector<Answer> answers_;
  std::unordered_map<std::string, size_t> lostAt_;  // folded path of each lost directory
  std::unordered_set<std::string> damaged_;         // the other tree's damaged folders, folded
  std::unordered_set<std::string> have_;            // what the listed tree holds, folded
  std::unordered_set<std::string> haveData_;        // and its files by dataKey
  std::unordered_map<std::string, Place> places_;   // the other tree's folders met so far
};

std::string told(const LostDir& d, const Answer& a, std::string_view other_name) {
  if (a.sound) {
    if (a.added == 0) return Sprintf("%s — %s의 같은 디렉터리에도 더 있는 항목이 없다", d.why, other_name);
    return Sprintf("%s — 그 안은 %s의 같은 디렉터리에서 읽었다 (항목 %d개)", d.why, other_name, a.added);
  }
  if (a.lostFiles == 0) return Sprintf("%s — %s", d.why, d.loss);
  std::string names;
  for (const std::string& n : a.named) names += Sprintf("%s%q", names.empty() ? "" : ", ", n);
  if (a.lostFiles > static_cast<int64_t>(a.named.size())) {
    names += Sprintf(" 외 %d개", a.lostFiles - static_cast<int64_t>(a.named.size()));
  }
  return Sprintf("%s — %s (잃은 파일 %d개, %s의 이름: %s)", d.why, d.loss, a.lostFiles, other_name, names);
}

// The listed tree may be whole where the other one lost a directory: the
// image is damaged all the same. `told` holds the directories (folded)
// already told as the listed tree's.
void tellOtherLosses(Tree& listed, const std::vector<LostDir>& other_lost, const std::unordered_set<std::string>& told,
                     std::string_view other_name) {
  for (const LostDir& d : other_lost) {
    if (told.contains(utf::AsciiLower(d.path))) continue;
    listed.skipped.Note(Sprintf("%s의 %s — %s", other_name, d.why, d.loss));
  }
}

// A file only one tree lists has no second record to confirm where its data
// lies, and a record read from the wrong place names another file's data
// under a name of its own: one whose data lies over another file's is
// damage. Records of the same extent and length are the same data (hard
// links, or one file listed twice), which is no overlap. Puts in doubt each
// file from `first` on that overlaps.
void doubtOverlaps(Tree& listed, size_t first, const std::vector<std::string>& paths, std::string_view other_name) {
  struct Span {
    int64_t off, end;
    size_t file;
    bool operator<(const Span& o) const { return off != o.off ? off < o.off : end < o.end; }
    bool same(const Span& o) const { return off == o.off && end == o.end; }
  };
  std::vector<Span> spans;
  for (size_t f = 0; f < listed.files.size(); ++f) {
    for (const Extent& x : listed.files[f].extents) {
      if (x.length > 0) spans.push_back({x.off, x.off + x.length, f});
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<bool> overlaps(listed.files.size() - first, false);
  const auto mark = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if (spans[k].file >= first) overlaps[spans[k].file - first] = true;
    }
  };
  // Spans of one extent are taken as one: the group that ends last of
  // those met, and whether it was marked already.
  size_t reach = 0, reachEnd = 0;
  bool reachMarked = false;
  for (size_t g = 0; g < spans.size();) {
    size_t end = g + 1;
    while (end < spans.size() && spans[end].same(spans[g])) ++end;
    const bool oneFile = end - g == 1 && reachEnd - reach == 1 && spans[g].file == spans[reach].file;
    if (reachEnd > reach && spans[g].off < spans[reach].end && !oneFile) {
      mark(g, end);
      if (!reachMarked) mark(reach, reachEnd);
      reachMarked = true;
    }
    if (reachEnd == reach || spans[g].end > spans[reach].end) {
      reach = g;
      reachEnd = end;
      reachMarked = false;
    }
    g = end;
  }
  for (size_t k = 0; k < overlaps.size(); ++k) {
    if (!overlaps[k]) continue;
    std::string doubt =
        Sprintf("%s에만 있는 파일인데 자료 구간이 다른 파일의 구간과 겹친다 — 어느 쪽이 맞는지 알 수 없다", other_name);
    listed.skipped.Note(Sprintf("파일 %q 는 %s", paths[k], doubt));
    listed.Doubt(listed.files[first + k], std::move(doubt));
  }
}

}  // namespace

void takeOtherOnly(Tree& listed, const Tree& other, const std::vector<OtherOnly>& only, std::string_view other_name) {
  const size_t first = listed.files.size();
  std::vector<std::string> paths;  // of the files added, by file
  for (const OtherOnly& o : only) {
    if (listed.entries.size() >= kMaxEntries) break;
    if (o.entry >= other.entries.size()) continue;
    const size_t files = listed.files.size();
    append(listed, other, other.entries[o.entry], o.path);
    if (listed.files.size() != files) paths.push_back(o.path);
  }
  doubtOverlaps(listed, first, paths, other_name);
}

void recoverLostDirs(Tree& listed, const Tree* other, std::string_view other_name) {
  // Nothing lost, nothing to look for: a sound image pays for no index of
  // its paths.
  if (listed.lost.empty() && (other == nullptr || other->lost.empty())) return;
  std::vector<Answer> answers(listed.lost.size());
  if (other != nullptr && !listed.lost.empty()) answers = Recovery(listed, *other).Run();
  std::unordered_set<std::string> told_here;
  for (size_t i = 0; i < listed.lost.size(); ++i) {
    listed.skipped.Note(told(listed.lost[i], answers[i], other_name));
    told_here.insert(utf::AsciiLower(listed.lost[i].path));
  }
  if (other != nullptr) tellOtherLosses(listed, other->lost, told_here, other_name);
}

void recoverLostDirs(Tree& listed, const SlimTree& other, std::string_view other_name) {
  // A slim tree keeps too little of its entries to give any: the listed
  // tree's losses are told as they are.
  recoverLostDirs(listed, nullptr, other_name);
  std::unordered_set<std::string> told_here;
  for (const LostDir& d : listed.lost) told_here.insert(utf::AsciiLower(d.path));
  tellOtherLosses(listed, other.lost, told_here, other_name);
}

}  // namespace qv::archive::iso::detail

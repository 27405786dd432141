/*
 * Turns an archive's entry list into the rows of the list window. Names are decoded once for each
 * entry list or encoding into parallel arrays of decoded, cleaned and lowered names, with a flag
 * byte per entry that says which of them are stored. refresh then rebuilds view_: one folder
 * level, or, while a filter is set, a flat list of the matching entries under the folder. It then
 * sorts view_, always with folders before files. Text, IconFor and PathsUnder read view_ by row
 * index, FolderTree walks every entry, and Summary walks every entry or, when filtered, the rows
 * shown.
 */
#include "quorvelin/list_model.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "app/selector_internal.h"
#include "archive/member_path.h"
#include "base/format.h"
#include "base/utf.h"
#include "quorvelin/list_model_internal.h"
#include "quorvelin/number_texts.h"
#include "textenc/textenc.h"

namespace qv::quorvelin {

namespace detail {

std::string cleanName(std::string_view name) { return archive::CleanMemberPath(name); }

bool underFolder(std::string_view clean_path, std::string_view clean_folder) {
  // An empty folder is the archive's top, and every path lies under it.
  if (clean_folder.empty()) return true;
  if (!clean_path.starts_with(clean_folder)) return false;
  // The character after the prefix must be a slash, so "a/b" is under "a" but "ab/c" is not; the
  // folder's own path counts as under it.
  return clean_path.size() == clean_folder.size() || clean_path[clean_folder.size()] == '/';
}

bool foldLess(std::string_view a, std::string_view a_lower, std::string_view b, std::string_view b_lower) {
  // Case is folded first, and raw bytes only break ties, so "A" and "a" always come out in the
  // same order ("A" first).
  if (const int c = a_lower.compare(b_lower); c != 0) return c < 0;
  return a < b;
}

double sortRatio(int64_t size, int64_t comp_size) {
  // A zero or negative size, or an unknown packed size, sorts as ratio 1; otherwise 200 bytes
  // packed to 50 give 0.25.
  if (size <= 0 || comp_size < 0) return 1;
  return static_cast<double>(comp_size) / static_cast<double>(size);
}

namespace {

// Ascending order and equality of two rows of the same kind.
bool ascending(const sortKey& a, const sortKey& b, int col) {
  // Folders sort by name whatever the column, since they have no sizes or dates of their own.
  if (a.isDir || col == 0) return foldLess(a.name, a.lower, b.name, b.lower);
  switch (col) {
    case 1: return a.size < b.size;
    case 2: return a.compSize < b.compSize;
    case 3: return a.ratio < b.ratio;
    case 4: return a.modTime < b.modTime;
    case 5: return a.codec < b.codec;
    // An unknown column orders nothing, so the stable sort keeps the rows in the order they were
    // built.
    default: return false;
  }
}

bool same(const sortKey& a, const sortKey& b, int col) {
  // Names compare equal on their lowered form alone, so "A" and "a" count as equal here.
  if (a.isDir || col == 0) return a.lower == b.lower;
  switch (col) {
    case 1: return a.size == b.size;
    case 2: return a.compSize == b.compSize;
    case 3: return a.ratio == b.ratio;
    case 4: return a.modTime == b.modTime;
    case 5: return a.codec == b.codec;
    default: return true;
  }
}

}  // namespace

bool rowBefore(const sortKey& a, const sortKey& b, int col, bool desc) {
  // Folders come before files in both directions.
  if (a.isDir != b.isDir) return a.isDir;
  if (!desc) return ascending(a, b, col);
  // Descending means the row strictly follows in ascending order: two sizes of 10 give false both
  // ways, so equal rows keep their order under the stable sort.
  return !ascending(a, b, col) && !same(a, b, col);
}

nameFilter::nameFilter(std::string_view text) : pattern_(utf::ToLower(text)) {
  // Any of '*', '?' or '[' switches to matching by segments; otherwise the text is matched as a
  // plain substring.
  glob_ = pattern_.find_first_of("*?[") != std::string::npos;
  if (!glob_) return;
  // The pattern is split the way the engine's selector splits it; a "**"
  // segment is two stars here, which the segment matcher reads as one.
  malformed_ = static_cast<bool>(app::validatePattern(pattern_));
  for (std::string_view seg : app::splitSegments(pattern_)) segments_.emplace_back(seg);
}

bool nameFilter::Match(std::string_view lower_name) const {
  // Plain text matches anywhere in the lowered name: "rep" matches "docs/report.txt".
  if (!glob_) return lower_name.find(pattern_) != std::string_view::npos;
  if (malformed_) return false;
  const size_t slashes = static_cast<size_t>(std::count(lower_name.begin(), lower_name.end(), '/'));
  // A name with as many segments as the pattern is matched segment by segment.
  if (slashes + 1 == segments_.size()) {
    bool all = true;
    std::string_view rest = lower_name;
    for (const std::string& seg : segments_) {
      const size_t cut = rest.find('/');
      const std::string_view part = rest.substr(0, cut);
      if (!app::globSegment(seg, part)) {
        all = false;
        break;
      }
      // Steps past the slash, or consumes the rest when this was the last segment.
      rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
    }
    if (all) return true;
  }
  // A pattern of several segments can never match one segment.
  if (segments_.size() != 1 || slashes == 0) return false;
  // A one-segment pattern is also tried on the last segment of a deeper name: "*.txt" against
  // "docs/a.txt" has 1 slash, so the full match is skipped and "a.txt" is matched.
  return app::globSegment(segments_.front(), lower_name.substr(lower_name.rfind('/') + 1));
}

}  // namespace detail

namespace {

using detail::cleanName;

std::string_view lastSegment(std::string_view path) {
  const size_t cut = path.rfind('/');
  // A path with no slash is its own last segment.
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string dateText(const Time& t) {
  const CivilTime c = t.Civil();
  // Dates are shown to the minute, with no seconds or time zone.
  return Sprintf("%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace

listModel::listModel(archive::EntryList entries, archive::FormatInfo info)
    : entries_(entries ? std::move(entries) : std::make_shared<const std::vector<archive::Entry>>()),
      info_(std::move(info)) {
  // Decoding comes first because refresh reads the name arrays.
  decodeNames();
  refresh();
}

listModel newListModel(archive::EntryList entries, archive::FormatInfo info) {
  return listModel(std::move(entries), std::move(info));
}

void listModel::Reload(archive::EntryList entries, archive::FormatInfo info) {
  entries_ = entries ? std::move(entries) : std::make_shared<const std::vector<archive::Entry>>();
  info_ = std::move(info);
  decodeNames();
  refresh();
}

void listModel::SetFolder(std::string_view path) {
  std::string f = cleanName(path);
  // The folder is compared after cleaning, so two spellings that clean the same way do not rebuild
  // the rows.
  if (f == folder_) return;
  folder_ = std::move(f);
  refresh();
}

void listModel::SetEncoding(std::string_view id) {
  // An empty id goes back to the archive's own names.
  if (id == encoding_) return;
  encoding_ = std::string(id);
  decodeNames();
  refresh();
}

void listModel::SetFilter(std::string_view text) {
  // Text of spaces only becomes an empty filter, which brings back the folder view.
  const std::string_view t = utf::TrimSpace(text);
  if (t == filter_) return;
  filter_ = std::string(t);
  refresh();
}

void listModel::SortBy(int col) {
  if (col < 0 || col >= kColumnCount) return;
  // Clicking the same column flips the direction; a new column always starts ascending.
  if (col == sortCol_) {
    desc_ = !desc_;
  } else {
    sortCol_ = col;
    desc_ = false;
  }
  refresh();
}

namespace {

// Bits of own_: each one says that the decoded, cleaned or lowered name is stored for that entry.
constexpr uint8_t kOwnName = 1, kOwnClean = 2, kOwnLower = 4;

// Whether cleaning would leave the name as it is.
bool isClean(std::string_view n) {
  // True only for names with no backslash, no leading or trailing slash, no "." segment and no
  // doubled slash; any other name goes through cleanName.
  if (n.empty()) return true;
  if (n.find('\\') != std::string_view::npos || n.front() == '/' || n.back() == '/') return false;
  if (n == "." || n.starts_with("./") || n.ends_with("/.")) return false;
  return n.find("//") == std::string_view::npos && n.find("/./") == std::string_view::npos;
}

bool isLowerAscii(std::string_view n) {
  for (const char c : n) {
    // Bytes of 0x80 and above go through utf::ToLower, since non-ASCII letters may have case.
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string_view listModel::name(size_t i) const {
  // Without the flag, the entry's own Path is viewed, with no copy.
  return (own_[i] & kOwnName) != 0 ? std::string_view(names_[i]) : std::string_view((*entries_)[i].Path);
}

std::string_view listModel::cleanOf(size_t i) const {
  // An unflagged name is already clean, so the name itself serves.
  return (own_[i] & kOwnClean) != 0 ? std::string_view(clean_[i]) : name(i);
}

std::string_view listModel::lowerOf(size_t i) const {
  // An unflagged name is already lower case, so the name itself serves.
  return (own_[i] & kOwnLower) != 0 ? std::string_view(lower_[i]) : name(i);
}

std::vector<std::string> listModel::names() const {
  std::vector<std::string> out;
  out.reserve(own_.size());
  for (size_t i = 0; i < own_.size(); ++i) out.emplace_back(name(i));
  return out;
}

void listModel::decodeNames() {
  const std::vector<archive::Entry>& es = *entries_;
  std::vector<std::string> names(es.size()), clean(es.size()), lower(es.size());
  std::vector<uint8_t> own(es.size());
  for (size_t i = 0; i < es.size(); ++i) {
    const archive::Entry& e = es[i];
    // Names are decoded again only when an encoding is chosen and the entry kept its raw bytes.
    if (!encoding_.empty() && !e.RawBytes().empty()) {
      Result<std::string> d = textenc::Decode(e.RawBytes(), encoding_);
      // A failed or empty decoding keeps the archive's Path.
      if (d.ok() && !d->empty()) {
        names[i] = std::move(d.value());
        // Backslashes become slashes, so decoded names split into folders like the others.
        std::replace(names[i].begin(), names[i].end(), '\\', '/');
        own[i] |= kOwnName;
      }
    }
    const std::string_view n = (own[i] & kOwnName) != 0 ? std::string_view(names[i]) : std::string_view(e.Path);
    if (!isClean(n)) {
      clean[i] = cleanName(n);
      own[i] |= kOwnClean;
    }
    if (!isLowerAscii(n)) {
      std::string l = utf::ToLower(n);
      // Stored only when lowering changes something: "한글.txt" is not ASCII, but ToLower leaves it
      // as it is, so nothing is stored.
      if (l != n) {
        lower[i] = std::move(l);
        own[i] |= kOwnLower;
      }
    }
  }
  // All four arrays are replaced together and stay as long as the entry list, which name, cleanOf
  // and lowerOf index by entry.
  names_ = std::move(names);
  clean_ = std::move(clean);
  lower_ = std::move(lower);
  own_ = std::move(own);
}

void listModel::refresh() {
  view_.clear();
  // Any filter switches to the flat view.
  flat_ = !filter_.empty();
  if (flat_) {
    buildFiltered();
  } else {
    buildSingleLevel();
  }
  sortView();
}

void listModel::buildSingleLevel() {
  const std::vector<archive::Entry>& es = *entries_;
  // Child paths are prefixes of the cleaned names, so the map keys point into
  // the model's names and cost no copies.
  std::unordered_map<std::string_view, size_t> rows;
  for (size_t i = 0; i < es.size(); ++i) {
    const std::string_view n = cleanOf(i);
    if (n.empty()) continue;
    size_t rel_start = 0;
    if (!folder_.empty()) {
      // Skips entries outside the folder and the folder's own entry, whose path is no longer than
      // the folder.
      if (n.size() <= folder_.size() || !n.starts_with(folder_) || n[folder_.size()] != '/') continue;
      rel_start = folder_.size() + 1;
    }
    const size_t cut = n.find('/', rel_start);
    // With folder "a" and n "a/b/c.txt", rel_start is 2 and cut is 3, so first is "b", child is
    // "a/b", and the row is a folder.
    const std::string_view first = n.substr(rel_start, cut == std::string_view::npos ? n.npos : cut - rel_start);
    if (first.empty()) continue;
    const std::string_view child = n.substr(0, rel_start + first.size());
    const bool deeper = cut != std::string_view::npos;
    // One row for each child path; the map holds the row's index in view_.
    auto [it, added] = rows.try_emplace(child, view_.size());
    if (deeper) {
      if (added) {
        // A folder known only through deeper entries gets a row with no entry (-1).
        view_.push_back({-1, std::string(child), true});
      } else {
        view_[it->second].isDir = true;
      }
      continue;
    }
    if (added) {
      view_.push_back({static_cast<int>(i), std::string(n), es[i].IsDir});
    } else {
      listRow& r = view_[it->second];
      // An entry for a path that already has a row fills it in: "a/x" then "a/" give one row for
      // "a" with the folder's entry.
      r.entry = static_cast<int>(i);
      r.path = std::string(n);
      // Once a row is a folder, it stays one.
      r.isDir = r.isDir || es[i].IsDir;
    }
  }
}

void listModel::buildFiltered() {
  const std::vector<archive::Entry>& es = *entries_;
  const detail::nameFilter f(filter_);
  for (size_t i = 0; i < es.size(); ++i) {
    // The folder is checked first, then the filter runs against the lowered full name.
    if (!detail::underFolder(cleanOf(i), folder_)) continue;
    if (!f.Match(lowerOf(i))) continue;
    // Flat rows carry the full decoded name, not just its last segment.
    view_.push_back({static_cast<int>(i), std::string(name(i)), es[i].IsDir});
  }
}

std::string_view listModel::rowName(const listRow& r) const {
  // Flat rows show the entry's full name; folder rows show the last segment of their cleaned path.
  if (flat_) return r.entry >= 0 ? name(static_cast<size_t>(r.entry)) : std::string_view(r.path);
  return lastSegment(r.path);
}

void listModel::sortView() {
  const std::vector<archive::Entry>& es = *entries_;
  std::vector<std::string> lowered;  // folder view: the lower case of each row's last segment
  if (!flat_) {
    lowered.reserve(view_.size());
    for (const listRow& r : view_) lowered.push_back(utf::ToLower(rowName(r)));
  }
  std::vector<detail::sortKey> keys(view_.size());
  for (size_t k = 0; k < view_.size(); ++k) {
    const listRow& r = view_[k];
    detail::sortKey& key = keys[k];
    key.isDir = r.isDir;
    key.name = rowName(r);
    // Flat rows always have an entry, since buildFiltered pushes only entries, so the cast never
    // sees -1.
    key.lower = flat_ ? lowerOf(static_cast<size_t>(r.entry)) : std::string_view(lowered[k]);
    // Folder rows with no entry keep the default keys, which sorting never reads because folders
    // sort by name.
    if (r.entry >= 0) {
      const archive::Entry& e = es[static_cast<size_t>(r.entry)];
      key.size = e.Size;
      key.compSize = e.CompSize;
      key.ratio = detail::sortRatio(e.Size, e.CompSize);
      key.modTime = e.ModTime;
      key.codec = e.Codec.str();
    }
  }
  std::vector<size_t> order(view_.size());
  // An index order is sorted, so the keys, which view strings inside the rows and in lowered, stay
  // valid until the rows are moved once at the end.
  std::iota(order.begin(), order.end(), size_t{0});
  const int col = sortCol_;
  const bool desc = desc_;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return detail::rowBefore(keys[a], keys[b], col, desc); });
  std::vector<listRow> sorted;
  sorted.reserve(view_.size());
  for (size_t k : order) sorted.push_back(std::move(view_[k]));
  view_ = std::move(sorted);
}

std::string listModel::Text(int row, int col) const {
  // Out-of-range rows show empty text.
  if (row < 0 || row >= Count()) return {};
  const listRow& r = view_[static_cast<size_t>(row)];
  if (col == 0) return std::string(rowName(r));
  // Folder rows with no entry show only their name.
  if (r.entry < 0) return {};
  const archive::Entry& e = (*entries_)[static_cast<size_t>(r.entry)];
  switch (col) {
    case 1:
      return e.IsDir ? std::string() : humanBytes(e.Size);
    case 2:
      return e.IsDir ? std::string() : humanBytes(e.CompSize);
    case 3:
      if (e.IsDir || e.Size < 1 || e.CompSize < 0) return {};
      // 1000 bytes packed to 250 show "25%".
      return Sprintf("%.0f%%", static_cast<double>(e.CompSize) / static_cast<double>(e.Size) * 100);
    case 4:
      // A zero time shows an empty cell.
      return e.ModTime.IsZero() ? std::string() : dateText(e.ModTime);
    case 5:
      if (e.IsDir) return {};
      // Encrypted entries get the mark after the codec, or the mark alone when there is no codec.
      if (e.Encrypted) return e.Codec.empty() ? std::string("암호") : e.Codec + " · 암호";
      return e.Codec;
    default:
      return {};
  }
}

rowIcon listModel::IconFor(int row) const {
  if (row < 0 || row >= Count()) return {};
  const listRow& r = view_[static_cast<size_t>(row)];
  return {std::string(rowName(r)), r.isDir};
}

std::vector<std::string> listModel::PathsUnder(int row) const {
  if (row < 0 || row >= Count()) return {};
  const listRow& r = view_[static_cast<size_t>(row)];
  const std::vector<archive::Entry>& es = *entries_;
  // A file row stands for its own archive path only.
  if (!r.isDir && r.entry >= 0) return {es[static_cast<size_t>(r.entry)].Path};
  // A flat-view folder row carries the display name, which keeps its
  // trailing "/" when it was decoded from the raw bytes: compare cleaned
  // names, never the texts as shown.
  const std::string folder = cleanName(r.path);
  // An entry that names the archive's top itself ("./") stands for itself
  // only: taking it for everything would hand the whole archive to a delete.
  if (folder.empty()) {
    if (r.entry >= 0) return {es[static_cast<size_t>(r.entry)].Path};
    return {};
  }
  std::vector<std::string> out;
  // Every entry at or under the folder, its own entry included, is returned with its original
  // archive path.
  for (size_t i = 0; i < es.size(); ++i) {
    if (detail::underFolder(cleanOf(i), folder)) out.push_back(es[i].Path);
  }
  return out;
}

folderNode listModel::FolderTree() const {
  // Built flat (parents before children, children by index) and turned
  // into nested nodes at the end, so growing a list never moves a node that
  // is still being filled.
  struct flatNode {
    std::string_view name;
    std::string_view path;
    std::vector<size_t> children;
  };
  // Node 0 is the root, with an empty name and path.
  std::vector<flatNode> nodes(1);
  std::unordered_map<std::string_view, size_t> by_path;
  const std::vector<archive::Entry>& es = *entries_;
  for (size_t i = 0; i < es.size(); ++i) {
    const std::string_view n = cleanOf(i);
    if (n.empty()) continue;
    // A file adds only its parent folders, and a folder adds itself; a top-level file has no slash
    // and adds nothing.
    const size_t stop = es[i].IsDir ? n.size() : n.rfind('/');
    if (stop == std::string_view::npos) continue;
    size_t parent = 0;
    size_t start = 0;
    while (start < stop) {
      size_t end = n.find('/', start);
      // Stops at the last folder segment, so a file's own name never becomes a node.
      if (end == std::string_view::npos || end > stop) end = stop;
      const std::string_view path = n.substr(0, end);
      auto [it, added] = by_path.try_emplace(path, nodes.size());
      if (added) {
        nodes.push_back({n.substr(start, end - start), path, {}});
        // A folder seen for the first time is linked under its parent, in the order of first
        // appearance until the sort below.
        nodes[parent].children.push_back(it->second);
      }
      parent = it->second;
      start = end + 1;
    }
  }
  std::vector<std::string> lowered(nodes.size());
  for (size_t k = 0; k < nodes.size(); ++k) lowered[k] = utf::ToLower(nodes[k].name);
  for (flatNode& node : nodes) {
    // Siblings sort like the rows' names: case folded, with raw bytes breaking ties.
    std::stable_sort(node.children.begin(), node.children.end(), [&](size_t a, size_t b) {
      return detail::foldLess(nodes[a].name, lowered[a], nodes[b].name, lowered[b]);
    });
  }
  // Children always have larger indexes than their parents: fill from the
  // last node back, moving each finished subtree into its parent.
  std::vector<folderNode> built(nodes.size());
  // Going backwards means every child is finished before its parent takes it.
  for (size_t k = nodes.size(); k-- > 0;) {
    folderNode& out = built[k];
    out.Name = std::string(nodes[k].name);
    out.Path = std::string(nodes[k].path);
    out.Children.reserve(nodes[k].children.size());
    // Each node has a single parent, so each finished subtree is moved exactly once.
    for (size_t c : nodes[k].children) out.Children.push_back(std::move(built[c]));
  }
  return std::move(built[0]);
}

std::string listModel::Summary() const {
  std::vector<std::string> parts;
  const std::vector<archive::Entry>& es = *entries_;
  int64_t total = 0, packed = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // A tar inside a compressed stream: its members' stored sizes are their
  // full sizes, and only the whole file tells what the compression saved.
  const bool one_stream = info_.Name.starts_with("tar.");
  const auto add = [&](const archive::Entry& e) {
    // Folders and unknown sizes add nothing; in one stream a missing packed size does not matter,
    // as packed is never used.
    if (e.IsDir || e.Size < 0 || (e.CompSize < 0 && !one_stream)) return;
    // Saturate: sizes come from the archive and a hostile one may sum past
    // the range.
    total = e.Size > kMax - total ? kMax : total + e.Size;
    if (!one_stream) packed = e.CompSize > kMax - packed ? kMax : packed + e.CompSize;
  };
  const bool filtered = !filter_.empty();
  if (filtered) {
    // Shows the count of rows shown next to the total count of entries.
    parts.push_back(Sprintf("%s개 항목 (전체 %s개 중)", comma(Count()), comma(static_cast<int64_t>(es.size()))));
    for (const listRow& r : view_) {
      // Filtered totals add only the matching rows that have an entry.
      if (r.entry >= 0) add(es[static_cast<size_t>(r.entry)]);
    }
  } else {
    parts.push_back(Sprintf("%s개 항목", comma(static_cast<int64_t>(es.size()))));
    for (const archive::Entry& e : es) add(e);
  }
  if (one_stream) {
    // Some members of one stream have no packed size of their own: the
    // sizes alone are shown, and for the whole archive the file's.
    if (!filtered && archiveSize_ >= 0 && total > 0) {
      parts.push_back(Sprintf("%s → %s (%.0f%%)", humanBytes(total), humanBytes(archiveSize_),
                              static_cast<double>(archiveSize_) / static_cast<double>(total) * 100));
    } else if (total > 0) {
      parts.push_back(humanBytes(total));
    }
  } else if (total > 0) {
    // 1000 bytes in total packed to 300 show "30%".
    parts.push_back(Sprintf("%s → %s (%.0f%%)", humanBytes(total), humanBytes(packed),
                            static_cast<double>(packed) / static_cast<double>(total) * 100));
  }
  if (!info_.Name.empty()) parts.push_back(info_.Name);
  if (info_.Solid) parts.push_back("솔리드");
  // A single volume is not mentioned.
  if (info_.Volumes > 1) parts.push_back(Sprintf("볼륨 %d개", info_.Volumes));
  if (info_.EncryptedNames) parts.push_back("파일명 암호화");
  std::string out;
  for (const std::string& p : parts) {
    // The parts are joined with " · ", and nothing comes before the first one.
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

std::string baseName(std::string_view path) {
  // Either slash or backslash ends the folder part, so paths from both styles work.
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string listTitle(std::string_view archive_path) { return Sprintf("%s · 다온함", baseName(archive_path)); }

}  // namespace qv::quorvelin

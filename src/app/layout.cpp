#include "app/layout.h"

#include <algorithm>
#include <array>
#include <functional>

#include "app/layout_internal.h"
#include "archive/volume_name.h"
#include "base/format.h"
#include "base/utf.h"
#include "vfs/safejoin.h"

namespace qv::app {

namespace {

constexpr int kMaxDirCandidate = 999;
// Numbered names in a row that cannot be looked at before a search gives
// up: a folder that answers nothing but errors would otherwise be asked
// for ever.
constexpr int kMaxUnlookable = 100;
constexpr const char* kDefaultStem = "압축";
constexpr const char* kFallbackFolder = "extracted";

bool EqualFold(std::string_view a, std::string_view b) { return utf::ToLower(a) == utf::ToLower(b); }

// The last element of a path, as Go's filepath.Base gives it: the volume
// name and trailing separators left out; a lone separator for a root; "."
// for nothing at all.
std::string LastElement(std::string_view p, vfs::PathStyle style) {
  p.remove_prefix(vfs::VolumeNameLen(p, style));
  const bool had_sep = !p.empty() && vfs::IsSeparator(p.back(), style);
  while (!p.empty() && vfs::IsSeparator(p.back(), style)) p.remove_suffix(1);
  if (p.empty()) return had_sep ? std::string(1, vfs::Separator(style)) : std::string(".");
  size_t cut = p.size();
  while (cut > 0 && !vfs::IsSeparator(p[cut - 1], style)) --cut;
  return std::string(p.substr(cut));
}

bool IsLoneSeparator(std::string_view e, vfs::PathStyle style) { return e.size() == 1 && vfs::IsSeparator(e[0], style); }

// The name without its extension, unless it has none or is nothing but the
// extension (".profile").
std::string StripExt(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string StripTrailingSeparator(std::string_view s) {
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  return std::string(s);
}

// The stem a folder lends to an archive made of what it holds; a drive root
// or a name that leaves nothing gives the generic word.
std::string FolderStem(std::string_view folder, vfs::PathStyle style) {
  const std::string element = LastElement(folder, style);
  if (element.empty() || element == "." || IsLoneSeparator(element, style)) return kDefaultStem;
  std::string stem = StripTrailingSeparator(element);
  // A name ending in ":" keeps nothing once cleaned; ".zip" alone is no name.
  if (stem.empty() || stem.back() == ':') return kDefaultStem;
  return stem;
}

bool AllInSameDir(const std::vector<std::string>& inputs, std::string_view dir, vfs::FileSystem& fs,
                  vfs::PathStyle style) {
  for (const std::string& in : inputs) {
    auto abs = fs.Abs(in);
    if (!abs.ok()) return false;
    if (!EqualFold(vfs::Dir(*abs, style), dir)) return false;
  }
  return true;
}

// Something is at path, or it cannot be looked at (which counts as taken).
bool Taken(vfs::FileSystem& fs, const std::string& path) {
  auto st = fs.Lstat(path);
  return st.ok() || !Is(st.error(), ErrNotExist);
}

}  // namespace

std::string ToString(Layout layout) {
  switch (layout) {
    case Layout::kHere:
      return "here";
    case Layout::kIntoDir:
      return "into-dir";
    case Layout::kSmart:
      return "smart";
  }
  return Sprintf("Layout(%d)", static_cast<int>(layout));
}

Stripped stripVolumeNumber(std::string_view name) {
  // A number too large for a piece of a set still leaves the folder name.
  const std::optional<archive::VolumeName> v = archive::ParseVolumeName(name);
  if (!v || v->Kind != archive::VolumeKind::kNumbered) return {std::string(name), false};
  return {std::string(v->Stem), true};
}

std::string archiveBaseNameWith(std::string_view archive_path, vfs::PathStyle style) {
  std::string name = LastElement(archive_path, style);
  if (name == "." || IsLoneSeparator(name, style)) name.clear();
  name = stripVolumeNumber(name).Name;
  const size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  if (base.size() >= 4 && EqualFold(std::string_view(base).substr(base.size() - 4), ".tar")) {
    base.resize(base.size() - 4);
  }
  return base.empty() ? name : base;
}

std::string ArchiveBaseName(std::string_view archive_path) { return archiveBaseNameWith(archive_path, vfs::kHostStyle); }

qv::Result<bool> isEmptyDir(std::string_view path, vfs::FileSystem& fs) {
  auto list = fs.ReadDir(std::string(path));
  if (!list.ok()) return list.error();
  return list->empty();
}

qv::Result<std::string> uniqueDir(std::string_view path, vfs::FileSystem& fs) {
  for (int n = 1; n <= kMaxDirCandidate; ++n) {
    const std::string cand = n == 1 ? std::string(path) : Sprintf("%s (%d)", path, n);
    auto st = fs.Lstat(cand);
    if (!st.ok()) {
      if (Is(st.error(), ErrNotExist)) return cand;
      return st.error();
    }
    if (!st->IsDir()) continue;  // a file or a link: never reused
    auto empty = isEmptyDir(cand, fs);
    if (empty.ok() && *empty) return cand;
  }
  return Errorf("출력 폴더 이름을 정할 수 없다: %s", path);
}

qv::Result<NumberedPath> numberedName(std::string_view path, uint64_t from, vfs::FileSystem& fs, vfs::PathStyle style) {
  size_t elem = path.size();
  while (elem > 0 && !vfs::IsSeparator(path[elem - 1], style)) --elem;
  const size_t dot = path.rfind('.');
  const size_t ext_at = dot != std::string_view::npos && dot >= elem ? dot : path.size();
  const std::string_view stem = path.substr(0, ext_at), ext = path.substr(ext_at);
  int unlookable = 0;
  for (uint64_t n = std::max<uint64_t>(from, 2); n != 0; ++n) {
    std::string cand = Sprintf("%s (%d)%s", stem, n, ext);
    auto st = fs.Lstat(cand);
    if (!st.ok() && Is(st.error(), ErrNotExist)) return NumberedPath{std::move(cand), n};
    if (st.ok()) {
      unlookable = 0;
    } else if (++unlookable >= kMaxUnlookable) {
      return Errorf("이름을 바꿀 수 없다: %s: %w", path, st.error());
    }
  }
  return Errorf("이름을 바꿀 수 없다: %s", path);
}

qv::Result<std::string> uniqueName(std::string_view path, vfs::FileSystem& fs, vfs::PathStyle style) {
  auto got = numberedName(path, 2, fs, style);
  if (!got.ok()) return got.error();
  return std::move(got->Path);
}

NameNumbers::NameNumbers(vfs::FileSystem& fs) : fs_(fs), fold_(fs.Limits().FoldsCase) {}

qv::Result<std::string> NameNumbers::Next(std::string_view path) {
  std::string key = fold_ ? utf::ToLower(path) : std::string(path);
  std::lock_guard lock(mu_);
  uint64_t& next = next_.try_emplace(std::move(key), 2).first->second;
  auto got = numberedName(path, next, fs_, vfs::kHostStyle);
  if (!got.ok()) return got.error();
  next = got->N + 1;
  return std::move(got->Path);
}

qv::Result<std::string> defaultArchivePathWith(const std::vector<std::string>& inputs, std::string_view ext,
                                           vfs::FileSystem& fs, vfs::PathStyle style) {
  if (inputs.empty()) return NewError("압축할 것을 하나도 받지 못했다");
  std::string dot_ext(ext);
  if (dot_ext.empty() || dot_ext.front() != '.') dot_ext.insert(dot_ext.begin(), '.');

  auto first = fs.Abs(inputs.front());
  if (!first.ok()) return first.error();
  const std::string folder = vfs::Dir(*first, style);

  std::string stem;
  if (inputs.size() == 1) {
    const std::string element = LastElement(*first, style);
    // A drive root has no name of its own: it takes the generic one below.
    if (element != "." && !IsLoneSeparator(element, style)) stem = StripExt(element);
    if (stem.empty()) stem = FolderStem(folder, style);
  } else if (AllInSameDir(inputs, folder, fs, style)) {
    stem = FolderStem(folder, style);
  } else {
    stem = kDefaultStem;
  }

  const std::string path = vfs::JoinPath(folder, stem + dot_ext, style);
  if (!Taken(fs, path)) return path;
  return uniqueName(path, fs, style);
}

qv::Result<std::string> DefaultArchivePath(const std::vector<std::string>& inputs, std::string_view ext) {
  return defaultArchivePathWith(inputs, ext, vfs::Default(), vfs::kHostStyle);
}

namespace {

bool isNoiseKey(std::string_view folded) {
  static constexpr std::array<std::string_view, 4> kNoise = {"__macosx", ".ds_store", "thumbs.db", "desktop.ini"};
  return folded.empty() || std::find(kNoise.begin(), kNoise.end(), folded) != kNoise.end();
}

bool isSlash(char c) { return c == '/' || c == '\\'; }

// The top-level items met so far, found by their folded names. Memory is
// what a large listing costs here (a page touched for the first time costs
// more than the work done on it), so an item is the place of its entry (its
// name is read again from the path when needed), and the items need no
// table at all while every new name sorts after the one before, as in a
// sorted listing: none of them can have been met before. From the first
// name out of order on, a table of item numbers with a part of each name's
// hash finds them (open addressing, no allocation per name); a name is
// compared with the item's own name, folded again, only when that part
// matches.
class ItemIndex {
 public:
  ItemIndex(const std::vector<archive::Entry>& entries, std::vector<RootItem>& items)
      : entries_(entries), items_(items) {}

  // The item of this folded name; a name met for the first time becomes a
  // new item at the end.
  size_t Find(const std::string& key, uint32_t entry) {
    if (slots_.empty()) {
      if (items_.empty() || key > newest_) {
        newest_ = key;
        items_.push_back({entry, false});
        return items_.size() - 1;
      }
      Rebuild(4 * items_.size());
    } else if (2 * (items_.size() + 1) > slots_.size()) {
      Rebuild(4 * slots_.size());
    }
    const size_t hash = std::hash<std::string>{}(key);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.number == 0) {
        items_.push_back({entry, false});
        s = {tag, static_cast<uint32_t>(items_.size())};
        return items_.size() - 1;
      }
      if (s.tag == tag && utf::ToLower(rootName(entries_, items_[s.number - 1])) == key) return s.number - 1;
    }
  }

 private:
  // A listing holds far fewer than 2^32 entries (each is hundreds of bytes).
  struct Slot {
    uint32_t tag = 0;     // the hash's upper half
    uint32_t number = 0;  // the item's place + 1; 0: empty
  };

  // A table of at least `room` slots (a power of two) holding every item,
  // placed in item order so that the items are read one after the other.
  void Rebuild(size_t room) {
    size_t n = 1024;
    while (n < room) n *= 2;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (size_t k = 0; k < items_.size(); ++k) {
      const size_t hash = std::hash<std::string>{}(utf::ToLower(rootName(entries_, items_[k])));
      size_t i = hash & mask_;
      while (slots_[i].number != 0) i = (i + 1) & mask_;
      slots_[i] = {static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(k + 1)};
    }
  }

  const std::vector<archive::Entry>& entries_;
  std::vector<RootItem>& items_;
  std::string newest_;       // the last new name while the names come sorted
  std::vector<Slot> slots_;  // empty while they do; then at most half full
  size_t mask_ = 0;
};

}  // namespace

bool isNoiseRoot(std::string_view name) { return isNoiseKey(utf::ToLower(name)); }

RootOf rootOf(std::string_view entry_path) {
  // "\" counts as "/" throughout, so the name stays a piece of the path.
  std::string_view s = entry_path;
  for (;;) {
    if (!s.empty() && isSlash(s.front())) {
      s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '.' && isSlash(s[1])) {
      s.remove_prefix(2);
    } else {
      break;
    }
  }
  if (!s.empty() && isSlash(s.back())) s.remove_suffix(1);
  const size_t cut = std::find_if(s.begin(), s.end(), isSlash) - s.begin();
  RootOf out;
  const std::string_view first = s.substr(0, cut);
  if (cut < s.size()) {
    std::string_view rest = s.substr(cut + 1);
    while (!rest.empty() && isSlash(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && isSlash(rest.back())) rest.remove_suffix(1);
    out.More = !rest.empty();
  }
  if (first.empty() || first == "." || first == "..") return {};
  out.Name = first;
  return out;
}

RootItems rootItems(const std::vector<archive::Entry>& entries, const Selector& sel) {
  RootItems out;
  // Room that is never touched costs nothing; growing by copies would touch
  // every item twice over.
  out.Items.reserve(entries.size());
  ItemIndex index(entries, out.Items);
  std::string last;  // the folded name of the previous entry's item: entries come grouped
  size_t last_item = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const archive::Entry& e = entries[i];
    if (!sel.Match(e.Path)) continue;
    ++out.Matched;
    const RootOf r = rootOf(e.Path);
    std::string key = utf::ToLower(r.Name);
    if (isNoiseKey(key)) continue;
    if (out.Items.empty() || key != last) {
      last_item = index.Find(key, static_cast<uint32_t>(i));
      last = std::move(key);
    }
    if (r.More || e.IsDir) out.Items[last_item].IsDir = true;
  }
  return out;
}

std::string_view rootName(const std::vector<archive::Entry>& entries, const RootItem& item) {
  return rootOf(entries[item.Entry].Path).Name;
}

int countFiles(const std::vector<archive::Entry>& entries, const Selector& sel) {
  int n = 0;
  for (const archive::Entry& e : entries) {
    if (!e.IsDir && sel.Match(e.Path)) ++n;
  }
  return n;
}

qv::Result<RootChoice> intoDir(std::string_view abs_dest, std::string_view archive_path, const RootOptions& opts,
                               vfs::FileSystem& fs) {
  std::string name = ArchiveBaseName(archive_path);
  // "..zip" leaves "." and "...zip" leaves "..": no folder can carry those.
  if (name.empty() || name == "." || name == "..") name = kFallbackFolder;
  vfs::Options join_opts;
  join_opts.NormalizeNFC = opts.NormalizeNFC;
  join_opts.AllowTrailingDots = false;
  auto joined = vfs::JoinOpt(abs_dest, name, join_opts, fs);
  if (!joined.ok()) return Errorf("출력 폴더 이름을 만들 수 없다 (%q): %w", name, joined.error());
  auto chosen = uniqueDir(joined->Path, fs);
  if (!chosen.ok()) return chosen.error();
  RootChoice out{*chosen, {}};
  if (*chosen != joined->Path) {
    out.Note = Sprintf("`%s` 가 비어 있지 않아 `%s` 에 풉니다", LastElement(joined->Path, vfs::kHostStyle),
                       LastElement(*chosen, vfs::kHostStyle));
  }
  return out;
}

qv::Result<RootChoice> smartRoot(std::string_view abs_dest, std::string_view archive_path,
                                 const std::vector<archive::Entry>& entries, const Selector& sel,
                                 const RootOptions& opts, vfs::FileSystem& fs) {
  const RootItems items = rootItems(entries, sel);
  const auto folder_note = [](const RootChoice& c, std::string_view prefix) {
    if (!c.Note.empty()) return std::string(prefix) + c.Note;
    return std::string(prefix) + Sprintf("`%s` 폴더를 만들어 풉니다", LastElement(c.Root, vfs::kHostStyle));
  };

  if (opts.Flat && countFiles(entries, sel) > 1) {
    auto c = intoDir(abs_dest, archive_path, opts, fs);
    if (!c.ok()) return c.error();
    c->Note = folder_note(*c, "--flat 으로 파일이 전부 최상위로 나옵니다 — ");
    return c;
  }
  if (items.Items.size() == 1) {
    const RootItem& only = items.Items.front();
    const std::string_view name = rootName(entries, only);
    if (only.IsDir) {
      return RootChoice{std::string(abs_dest),
                        Sprintf("아카이브가 `%s` 폴더 하나로 묶여 있습니다 — 폴더를 더 만들지 않습니다", name)};
    }
    return RootChoice{std::string(abs_dest), Sprintf("최상위가 파일 하나(`%s`)입니다 — 폴더를 만들지 않습니다", name)};
  }
  if (items.Items.empty() && items.Matched == 0) {
    return RootChoice{std::string(abs_dest), "아카이브에 풀 항목이 없습니다"};
  }
  auto c = intoDir(abs_dest, archive_path, opts, fs);
  if (!c.ok()) return c.error();
  if (items.Items.empty()) {
    c->Note = Sprintf("최상위가 도구가 만든 항목뿐입니다 — `%s` 폴더에 풉니다", LastElement(c->Root, vfs::kHostStyle));
  } else {
    c->Note = folder_note(*c, Sprintf("최상위 항목이 %d개입니다 — ", items.Items.size()));
  }
  return c;
}

qv::Result<RootChoice> resolveRoot(std::string_view archive_path, const std::vector<archive::Entry>& entries,
                                   const Selector& sel, const RootOptions& opts, vfs::FileSystem& fs) {
  std::string dest = opts.Dest;
  if (dest.empty()) {
    auto wd = fs.Getwd();
    if (!wd.ok()) return wd.error();
    dest = *wd;
  }
  auto abs = fs.Abs(dest);
  if (!abs.ok()) return abs.error();
  switch (opts.Layout) {
    case Layout::kIntoDir:
      return intoDir(*abs, archive_path, opts, fs);
    case Layout::kSmart:
      return smartRoot(*abs, archive_path, entries, sel, opts, fs);
    case Layout::kHere:
      break;
  }
  return RootChoice{*abs, {}};
}

}  // namespace qv::app

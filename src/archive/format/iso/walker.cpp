// The tree walk: one directory at a time, its records parsed in memory, its
// subfolders entered after its own records, under fixed limits.
//
// Nothing limits how deep a tree nests: a sound image may nest deeper than
// any fixed depth, and a hostile one cannot nest without end, because a
// directory's start block is read once and all directory reads share one
// byte budget. A sound image never meets either guard (its directories are
// disjoint and fit in the image), so a folder they stop is damage: it keeps
// its entry, shows as empty and is named in the tree's skipped list. The
// folders waiting to be entered are kept on a stack of the walk's own, so
// the depth costs heap, not the thread's stack.
//
// What lies past the end of the image (a download cut short) costs only what
// it holds: a file whose data runs past the end is listed and marked, and a
// directory keeps the records of its blocks inside the image.
//
// A directory's extent is trusted only as far as its own bytes confirm it:
// it must open with its own "." record, and records fill its blocks in
// order, so a block without records before one with records lost them (a
// zeroed sector). Either is a lost directory, told by the caller.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/iso/chunked_list.h"
#include "archive/format/iso/read_window.h"
#include "archive/format/iso/records.h"
#include "archive/format/iso/rock_ridge.h"
#include "archive/format/iso/tree.h"
#include "base/format.h"

namespace qv::archive::iso::detail {
namespace {

constexpr FileMode kFilePerm = 0644;
constexpr FileMode kDirPerm = 0755;

SlimEntry stored(Entry e, const SlimTree&) { return {std::move(e.Path), e.Ref, e.IsDir, isLink(e)}; }
Entry stored(Entry e, const Tree&) { return e; }

// Walks into a Tree, or into a SlimTree that keeps of each entry only what
// comparing it with the listed tree reads.
template <typename TreeT>
class Walker {
 public:
  Walker(const Context& ctx, io::ReaderAt& ra, int64_t size, int block_size, TreeKind kind, int rr_skip, TreeT& out)
      : ctx_(ctx),
        window_(ra, size),
        size_(size),
        blockSize_(block_size),
        kind_(kind),
        rrSkip_(rr_skip),
        out_(out),
        budget_(size > (int64_t{1} << 60) ? int64_t{1} << 62 : 4 * size + (int64_t{1} << 20)),
        limit_(budget_),
        susp_(window_, size, block_size),
        entries_(out.entries),
        files_(out.files) {}

  // Depth first in record order: a folder's subfolders go on the stack in
  // reverse, so the first of them is entered next, after all its records.
  Error Run(const DirRecord& root) {
    Error err = walkFolders(root);
    entries_.MoveIntoTarget();
    files_.MoveIntoTarget();
    if (!err) dropHiddenFolders();
    return err;
  }

 private:
  // A folder is left once everything below it was walked: a marker on the
  // stack under its subfolders says when, so the folders being walked are
  // known at every step (a folder among them met again is a loop), and so
  // is what each folder walked whole gave (a folder met again from another
  // parent lists the same).
  Error walkFolders(const DirRecord& root) {
    rootBlock_ = root.extent;
    std::vector<Sub> stack{{root.extent, root.dataLen, -1}};
    std::vector<Sub> subs;
    while (!stack.empty()) {
      if (ctx_.Done()) return ctx_.Err();
      const Sub next = stack.back();
      stack.pop_back();
      if (next.leaving) {
        walking_.erase(next.block);
        walked_.emplace(next.block, Walked{next.entry, next.from, here()});
        continue;
      }
      if (walking_.contains(next.block)) {
        out_.skipped.Note(
            Sprintf("디렉터리 %s 가 이미 읽은 디렉터리(블록 %d)를 다시 가리킨다 — 고리라서 그 안은 읽지 않았다",
                    folderName(next), next.block));
        markDamaged(next);
        continue;
      }
      if (const auto it = walked_.find(next.block); it != walked_.end()) {
        listAgain(next, it->second);
        continue;
      }
      if (budget_ <= 0) {
        out_.skipped.Note(Sprintf("디렉터리 %s 는 읽지 않았다 — 디렉터리를 읽은 양이 상한(%d 바이트)에 이르렀다",
                                  folderName(next), limit_));
        markDamaged(next);
        continue;
      }
      walking_.insert(next.block);
      Sub leaving = next;
      leaving.leaving = true;
      leaving.from = here();
      stack.push_back(leaving);
      subs.clear();
      const int64_t noted = out_.skipped.count;
      const size_t lost = out_.lost.size();
      if (Error err = records(next, subs)) return err;
      if (out_.skipped.count != noted || out_.lost.size() != lost) markDamaged(next);
      stack.insert(stack.end(), subs.rbegin(), subs.rend());
    }
    return {};
  }

  // How far the walk's lists have grown: what a folder gave lies between
  // where they stood when it was entered and when it was left.
  struct Mark {
    size_t entries = 0;
    size_t damaged = 0;
    size_t lost = 0;
  };
  Mark here() const { return {entries_.size(), out_.damagedDirs.size(), out_.lost.size()}; }

  // A folder to enter once its parent's records are done, or to leave once
  // its subfolders are done. Its path is its entry's, so folders waiting on
  // the stack hold no copy of it.
  struct Sub {
    uint32_t block = 0;
    int64_t length = 0;
    int64_t entry = -1;  // its own entry; -1 for the root and when dropped
    bool leaving = false;
    Mark from;  // when leaving: the lists as the folder was entered
  };
  // A folder walked whole: its entry, and what it gave.
  struct Walked {
    int64_t entry = -1;
    Mark from, to;
  };

  // A folder reached from a second parent (a writer shares one directory
  // among several folders that hold the same) lists under this parent what
  // it listed under the first, from the entries already made: nothing is
  // read again, so sharing costs no reads, and the entries' limits bound
  // how far nested sharing multiplies them. The copies share their files'
  // data slots, as the records share their extents.
  void listAgain(const Sub& at, const Walked& first) {
    if (at.entry < 0 || first.entry < 0) return;
    const std::string from = folderPath({0, 0, first.entry});
    const std::string to = folderPath(at);
    const auto moved = [&](const std::string& path) { return to + path.substr(std::min(path.size(), from.size())); };
    for (size_t i = first.from.entries; i < first.to.entries; ++i) {
      if (full()) {
        if (!toldFull_) {
          out_.skipped.Note(Sprintf(
              "여러 곳에서 가리키는 디렉터리를 펼치다 목록이 상한(항목 %d개, 경로 %d 바이트)에 이르렀다 — 나머지는 "
              "목록에 넣지 않았다",
              kMaxEntries, kMaxPathBytes));
          toldFull_ = true;
        }
        markDamaged(at);
        break;
      }
      auto copy = entries_[i];
      copy.Path = moved(copy.Path);
      pathBytes_ += static_cast<int64_t>(copy.Path.size());
      if (hidden_.contains(static_cast<int64_t>(i))) hidden_.insert(static_cast<int64_t>(entries_.size()));
      entries_.push_back(std::move(copy));
    }
    // Paths end without the "/" the folder paths above carry.
    const auto movedDir = [&](const std::string& path) {
      return path.size() < from.size() ? to.substr(0, to.size() - 1) : moved(path);
    };
    for (size_t i = first.from.damaged; i < first.to.damaged; ++i) {
      out_.damagedDirs.push_back(movedDir(out_.damagedDirs[i]));
    }
    for (size_t i = first.from.lost; i < first.to.lost; ++i) {
      LostDir copy = out_.lost[i];
      copy.path = movedDir(copy.path);
      out_.lost.push_back(std::move(copy));
    }
  }
  struct Named {
    std::string name;
    RREntry facts;
  };
  struct Pending {
    std::string name;
    DirRecord rec;
    FileInfo info;
  };
  // The file record just listed, while the next record may repeat it.
  struct LastFile {
    std::string_view raw;  // into the directory's bytes
    size_t entry = 0;      // its entry, which holds its name
  };
  static constexpr std::string_view kRestOfDamaged =
      "같은 이름의 바로 앞 레코드가 망가졌다 — 이 레코드는 그 파일의 한 구간일 수 있다";

  // Lists one directory's records and gathers its subfolders; the
  // directory's bytes are released before any subfolder is read.
  Error records(const Sub& at, std::vector<Sub>& subs) {
    const std::string path = folderPath(at);
    Result<std::string> read = readBlocks(at);
    if (!read) return read.error();
    const std::string data = std::move(read).value();
    budget_ -= static_cast<int64_t>(data.size());
    // A directory wholly past the image's end was noted as such already.
    if (data.empty() && at.length > 0) return {};
    if (!opensWithSelf(std::string_view(data).substr(0, static_cast<size_t>(blockSize_)), at.block)) {
      lose(at, Sprintf("디렉터리 %s (블록 %d) 가 자기 \".\" 레코드로 시작하지 않는다", folderName(at), at.block),
           "그 안은 읽지 않았다");
      return {};
    }
    std::optional<Pending> pending;
    std::optional<LastFile> last;
    std::string_view damagedName;  // the identifier of a damaged record just met
    size_t listed = 0, moved = 0;
    size_t pos = 0;
    std::optional<size_t> empty_block;  // the first block found without records
    bool told = false;
    while (pos < data.size()) {
      if (pos > 0 && pos % static_cast<size_t>(blockSize_) == 0 && startsAnother(data, pos, at)) break;
      Result<ParsedRecord> parsed = parseDirRecord(std::string_view(data).substr(pos));
      if (parsed && !told && pos % static_cast<size_t>(blockSize_) == 0) {
        if (parsed->consumed == 0 && !empty_block) empty_block = pos / static_cast<size_t>(blockSize_);
        if (parsed->consumed > 0 && empty_block) {
          lose(at,
               Sprintf("디렉터리 %s 의 블록 %d 에 레코드가 없는데 그 뒤 블록에는 있다", folderName(at),
                       int64_t{at.block} + static_cast<int64_t>(*empty_block)),
               "그 블록의 레코드를 잃었다");
          told = true;
        }
      }
      if (!parsed) {
        // Records never cross a block, so the next block is found without
        // the length that does not fit.
        out_.skipped.Note(Sprintf("디렉터리 %s 의 레코드(%d 번지)를 읽지 못했다: %v — 그 블록의 나머지는 읽지 않았다",
                                  folderName(at), pos, parsed.error()));
        doubtChain(path, pending, "다음 구간의 레코드를 읽지 못했다");
        last.reset();
      }
      if (!parsed || parsed->consumed == 0) {
        const size_t next = (pos / blockSize_ + 1) * blockSize_;
        if (next <= pos || next >= data.size()) break;
        pos = next;
        continue;
      }
      pos += parsed->consumed;
      if (!parsed->damaged.empty()) {
        out_.skipped.Note(Sprintf("디렉터리 %s 의 레코드(%d 번지)가 망가졌다: %s — 그 레코드는 빼고 읽었다",
                                  folderName(at), pos - parsed->consumed, parsed->damaged));
        // Extents follow one another, so a damaged record met while they
        // are gathered may be one of them.
        doubtChain(path, pending, "다음 구간의 레코드가 망가졌다");
        last.reset();
        damagedName = parsed->rec.rawName;
        continue;
      }
      const DirRecord& rec = parsed->rec;
      // A record that repeats the identifier of the damaged one just before
      // it is another extent of that record's file, whose bytes it holds
      // only in part.
      const bool restOfDamaged = !damagedName.empty() && rec.rawName == std::exchange(damagedName, {});
      if (rec.rawName.size() == 1 && (rec.rawName[0] == 0 || rec.rawName[0] == 1)) continue;
      if (rec.flags & kFlagAssociated) continue;
      // Names such as ".." or "../x" are listed as recorded, as other tools
      // list them: an extraction then refuses them with its reason, where
      // dropping them here would hide members silently. The self and parent
      // records are the two identifiers above, whatever their Rock Ridge
      // name; a folder named ".." is entered like any other, and the blocks
      // already read keep it from leading back up.
      Named n = nameFor(rec);
      if (n.name.empty()) continue;
      if ((rec.flags & kFlagDir) && n.facts.relocated) {
        ++moved;
        continue;
      }
      ++listed;
      const Extent ext = extentOf(rec);
      if (pending && pending->name == n.name) {
        pending->info.extents.push_back(ext);
        pending->info.size += ext.length;
        if (rec.flags & kFlagMoreExtents) continue;
        emit(path, pending->name, pending->rec, n.facts, std::move(pending->info));
        pending.reset();
        continue;
      }
      if (pending) breakChain(path, pending, Sprintf("마지막 구간 전에 다른 이름 %q 의 레코드가 왔다", n.name));
      if (sameFileTwice(last, rec, path, n.name)) {
        // Kept apart as recorded: both are listed, and both fail unless the
        // other tree tells them apart.
        const bool listed_it = emitOne(path, n.name, rec, n.facts, ext, {}, true);
        last.reset();
        if (listed_it) last.emplace(LastFile{rec.rawName, entries_.size() - 1});
        continue;
      }
      last.reset();
      if (n.facts.childLink) {
        relocatedFolder(rec, n, path, subs);
      } else if (rec.flags & kFlagDir) {
        const int64_t entry = emitDir(path, n.name, rec, n.facts);
        subs.push_back({rec.extent, rec.dataLen, entry});
      } else if (rec.flags & kFlagMoreExtents) {
        pending = Pending{n.name, rec, FileInfo{{ext}, ext.length, false}};
        // rec's views point into data, which lives until the loop ends.
        if (restOfDamaged) out_.Doubt(pending->info, std::string(kRestOfDamaged));
      } else if (restOfDamaged) {
        emitOne(path, n.name, rec, n.facts, ext, kRestOfDamaged);
      } else if (emitOne(path, n.name, rec, n.facts, ext)) {
        last = LastFile{rec.rawName, entries_.size() - 1};
      }
    }
    breakChain(path, pending, "마지막 구간의 레코드가 없다");
    // A folder that only held folders moved elsewhere is the relocation
    // area itself; the moved folders are shown where they belong.
    if (moved > 0 && listed == 0 && at.entry >= 0) hidden_.insert(at.entry);
    return {};
  }

  // Whether the directory's block at `pos` opens with its own "." record:
  // it is another directory's first block, so the length that reaches it is
  // damaged, and its records and those after are not this directory's.
  bool startsAnother(const std::string& data, size_t pos, const Sub& at) {
    const int64_t block = int64_t{at.block} + static_cast<int64_t>(pos / static_cast<size_t>(blockSize_));
    if (block > UINT32_MAX) return false;
    const std::string_view rest = std::string_view(data).substr(pos, static_cast<size_t>(blockSize_));
    if (!opensWithSelf(rest, static_cast<uint32_t>(block))) return false;
    constexpr std::string_view kReaches =
        "디렉터리 %s 의 길이(%d 바이트)가 블록 %d 에서 시작하는 다른 디렉터리까지 이른다 — 그 블록부터는 읽지 않았다";
    out_.skipped.Note(Sprintf(kReaches, folderName(at), at.length, block));
    return true;
  }

  // A file of several extents whose records break off before the one that
  // says it is the last: the extents gathered are not the whole file, and
  // nothing tells how much is missing. It is listed, and fails.
  void breakChain(const std::string& folder, std::optional<Pending>& pending, const std::string& why) {
    if (!pending) return;
    doubtChain(folder, pending, why);
    emit(folder, pending->name, pending->rec, {}, std::move(pending->info));
    pending.reset();
  }

  // The chain is in doubt, but the extents after a damaged record still
  // belong to it: they go on gathering into the file that fails, rather
  // than coming out as a file of their own.
  void doubtChain(const std::string& folder, std::optional<Pending>& pending, const std::string& why) {
    if (!pending || pending->info.doubt >= 0) return;
    std::string doubt = Sprintf("구간이 레코드대로 이어지지 않는다 — %s", why);
    out_.skipped.Note(Sprintf("파일 %q 의 %s", folder + pending->name, doubt));
    out_.Doubt(pending->info, std::move(doubt));
  }

  // Whether rec repeats the identifier of the file record just before it,
  // which did not say that more extents follow. Identifiers are unique in a
  // directory but for the extents of one file, so either that flag or a
  // name was damaged (one file in two parts or two files), or the writer
  // made two names alike and kept them so. Only the other tree can tell
  // (doubtRepeatedRecords): the earlier file is marked here, rec by the
  // caller.
  bool sameFileTwice(const std::optional<LastFile>& last, const DirRecord& rec, const std::string& folder,
                     const std::string& name) {
    if (!last || (rec.flags & kFlagDir) || last->raw != rec.rawName) return false;
    const auto& earlier = entries_[last->entry];
    if (!std::string_view(earlier.Path).ends_with(name) || earlier.Path.size() != folder.size() + name.size()) {
      return false;
    }
    files_[static_cast<size_t>(earlier.Ref)].repeated = true;
    return true;
  }

  // A record that stands for a folder moved away for depth: the folder, with
  // the contents of the directory at the linked block. A link that leads to
  // no directory inside the image gives an empty folder, named as skipped.
  void relocatedFolder(const DirRecord& rec, const Named& n, const std::string& path, std::vector<Sub>& subs) {
    const int64_t entry = emitDir(path, n.name, rec, n.facts);
    const uint32_t block = *n.facts.childLink;
    if (const std::optional<Sub> moved = movedDir(block, entry)) {
      subs.push_back(*moved);
      return;
    }
    out_.skipped.Note(
        Sprintf("옮겨진 디렉터리 %s 가 가리키는 블록 %d 에 디렉터리가 없다", folderName({block, 0, entry}), block));
  }

  // How a folder is named in what the walk skipped.
  std::string folderName(const Sub& at) const {
    if (at.entry >= 0) return Sprintf("%q", entries_[static_cast<size_t>(at.entry)].Path);
    if (at.block == rootBlock_) return "/";
    return Sprintf("(블록 %d)", at.block);
  }

  // The path its contents are listed under. A folder whose own entry was
  // dropped gets none: the listing is full, so nothing below it is listed.
  std::string folderPath(const Sub& at) const {
    if (at.entry < 0) return {};
    const std::string& own = entries_[static_cast<size_t>(at.entry)].Path;
    std::string path;
    path.reserve(own.size() + 1);
    path.append(own).push_back('/');
    return path;
  }

  // The directory a relocation link to block leads to, its length from its
  // own "." record. A writer that relocates a folder shared by several
  // parents may link some of them to copies of its directory, whose "."
  // record still names the first: the link leads there, where that opens
  // with its own "." record.
  std::optional<Sub> movedDir(uint32_t block, int64_t entry) {
    const auto self = [&](uint32_t at) -> std::optional<DirRecord> {
      const int64_t start = int64_t{at} * blockSize_;
      if (!InRange(start, blockSize_, size_)) return std::nullopt;
      first_.assign(static_cast<size_t>(blockSize_), '\0');
      if (io::ReadFullAt(window_, {reinterpret_cast<std::byte*>(first_.data()), first_.size()}, start).err) {
        return std::nullopt;
      }
      Result<ParsedRecord> rec = parseDirRecord(first_);
      if (!rec || rec->consumed == 0 || !rec->damaged.empty()) return std::nullopt;
      return rec->rec;
    };
    std::optional<DirRecord> dot = self(block);
    if (!dot) return std::nullopt;
    if (!opensWithSelf(first_, block)) {
      const uint32_t named = dot->extent;
      if (named == block || !(dot = self(named)) || !opensWithSelf(first_, named)) return std::nullopt;
      block = named;
    }
    return Sub{block, dot->dataLen, entry};
  }

  // The listed path of a folder without its trailing "/"; nothing for a
  // folder whose own entry was dropped (nothing below it is listed).
  std::optional<std::string> listedPath(const Sub& at) const {
    if (at.entry >= 0) return entries_[static_cast<size_t>(at.entry)].Path;
    if (at.block == rootBlock_) return std::string();
    return std::nullopt;
  }

  void markDamaged(const Sub& at) {
    if (std::optional<std::string> path = listedPath(at)) out_.damagedDirs.push_back(std::move(*path));
  }

  void lose(const Sub& at, std::string why, std::string loss) {
    if (std::optional<std::string> path = listedPath(at)) {
      out_.lost.push_back({std::move(*path), std::move(why), std::move(loss)});
    } else {
      out_.skipped.Note(Sprintf("%s — %s", why, loss));
    }
  }

  // The directory's bytes inside the image: all of them, or the whole blocks
  // before the image ends (records never cross a block), the rest noted as
  // skipped.
  Result<std::string> readBlocks(const Sub& at) {
    int64_t length = at.length;
    if (length > kMaxDirBytes) {
      return Errorf("%w: 디렉터리 크기 %d 가 상한(%d)을 넘는다", ErrCorrupt, length, kMaxDirBytes);
    }
    const int64_t start = int64_t{at.block} * blockSize_;
    if (!InRange(start, length, size_)) {
      const int64_t inside = start < size_ ? std::min(length, (size_ - start) / blockSize_ * blockSize_) : 0;
      out_.skipped.Note(Sprintf("디렉터리 %s 의 구간이 이미지 밖이다 (%d..%d, 크기 %d) — 안쪽 %d 바이트만 읽었다",
                                folderName(at), start, start + length, size_, inside));
      length = inside;
    }
    std::string buf(static_cast<size_t>(length), '\0');
    const io::IoResult got = io::ReadFullAt(window_, {reinterpret_cast<std::byte*>(buf.data()), buf.size()}, start);
    if (got.err && buf.size() > 0) return Errorf("%w: %v", ErrCorrupt, got.err);
    return buf;
  }

  Extent extentOf(const DirRecord& rec) const {
    return Extent{(int64_t{rec.extent} + rec.extAttrs) * blockSize_, rec.dataLen};
  }

  // An empty extent reads nothing, so where it says its data starts does not
  // matter; some mastering tools leave that field at any value.
  bool inside(const Extent& e) const { return e.length == 0 || InRange(e.off, e.length, size_); }

  Named nameFor(const DirRecord& rec) {
    Named n;
    switch (kind_) {
      case TreeKind::kJoliet: n.name = cleanISOName(decodeUCS2(rec.rawName)); break;
      case TreeKind::kRockRidge:
        n.facts = parseRockRidge(rec.sysUse, rrSkip_, susp_);
        n.name = n.facts.name.empty() ? cleanISOName(rec.rawName) : n.facts.name;
        break;
      case TreeKind::kPlain: n.name = cleanISOName(rec.rawName); break;
    }
    return n;
  }

  static Time recTime(const DirRecord& rec, const RREntry& facts) {
    if (facts.modTime) return Time::FromUnix(*facts.modTime);
    if (rec.modTime) return Time::FromUnix(*rec.modTime);
    return {};
  }

  // The path of one more entry, when it fits the listing's limits (checked
  // before the path is built: a dropped entry costs nothing).
  bool full() const { return entries_.size() >= kMaxEntries || pathBytes_ >= kMaxPathBytes; }
  std::optional<std::string> admit(const std::string& folder, const std::string& name) {
    if (full()) return std::nullopt;
    pathBytes_ += static_cast<int64_t>(folder.size() + name.size());
    std::string path;
    path.reserve(folder.size() + name.size());
    path.append(folder).append(name);
    return path;
  }

  Entry base(std::string path, const DirRecord& rec, const RREntry& facts) {
    static const SharedString kStore("store");
    Entry e;
    e.Path = std::move(path);
    e.ModTime = recTime(rec, facts);
    e.Codec = kStore;
    e.Attrs.Hidden = rec.flags & kFlagHidden;
    return e;
  }

  void emit(const std::string& folder, const std::string& name, const DirRecord& rec, const RREntry& facts,
            FileInfo info) {
    std::optional<std::string> path = admit(folder, name);
    if (!path) return;
    Entry e = base(std::move(*path), rec, facts);
    const FileMode perm = facts.mode != 0 ? facts.mode & mode::kPerm : kFilePerm;
    if (!facts.linkTarget.empty()) {
      // A link opens as empty data, as links of other formats do, so a test
      // passes it and an extraction skips it for being a link.
      e.Mode = perm | mode::kSymlink;
      e.Attrs.UnixMode = e.Mode;
      e.LinkTarget = facts.linkTarget;
      e.Size = 0;
      e.CompSize = 0;
      info = FileInfo{};
    } else {
      e.Mode = perm;
      e.Attrs.UnixMode = facts.mode != 0 ? perm : 0;
      info.outside = !std::all_of(info.extents.begin(), info.extents.end(), [&](const Extent& x) { return inside(x); });
      e.CompSize = info.size;
      e.Size = info.size;
      if (facts.zisofsSize) {
        e.Size = static_cast<int64_t>(*facts.zisofsSize);
        info.zisofs = true;
      }
    }
    static_assert(kMaxEntries <= size_t{kMaxRef}, "every file's Ref fits");
    e.Ref = static_cast<int32_t>(files_.size());
    files_.push_back(std::move(info));
    entries_.push_back(stored(std::move(e), out_));
  }

  // A single-extent file: its slot is made only for an admitted entry.
  // False when the listing is full.
  bool emitOne(const std::string& folder, const std::string& name, const DirRecord& rec, const RREntry& facts,
               const Extent& ext, std::string_view doubt = {}, bool repeated = false) {
    if (full()) return false;
    FileInfo info{{ext}, ext.length, false};
    info.repeated = repeated;
    if (!doubt.empty()) out_.Doubt(info, std::string(doubt));
    emit(folder, name, rec, facts, std::move(info));
    return true;
  }

  int64_t emitDir(const std::string& folder, const std::string& name, const DirRecord& rec, const RREntry& facts) {
    std::optional<std::string> path = admit(folder, name);
    if (!path) return -1;
    Entry e = base(std::move(*path), rec, facts);
    const FileMode perm = facts.mode != 0 ? facts.mode & mode::kPerm : kDirPerm;
    e.Mode = mode::kDir | perm;
    e.Attrs.UnixMode = facts.mode != 0 ? e.Mode : 0;
    e.IsDir = true;
    e.Size = 0;
    e.CompSize = 0;
    e.Ref = -1;
    entries_.push_back(stored(std::move(e), out_));
    return static_cast<int64_t>(entries_.size()) - 1;
  }

  void dropHiddenFolders() {
    if (hidden_.empty()) return;
    std::vector<int64_t> hidden(hidden_.begin(), hidden_.end());
    std::sort(hidden.begin(), hidden.end());
    auto& es = out_.entries;
    size_t w = 0, h = 0;
    for (size_t r = 0; r < es.size(); ++r) {
      while (h < hidden.size() && hidden[h] < static_cast<int64_t>(r)) ++h;
      if (h < hidden.size() && hidden[h] == static_cast<int64_t>(r)) continue;
      if (w != r) es[w] = std::move(es[r]);
      ++w;
    }
    es.resize(w);
  }

  const Context& ctx_;
  ReadWindow window_;  // every read of the walk
  int64_t size_;
  int blockSize_;
  TreeKind kind_;
  int rrSkip_;
  TreeT& out_;
  int64_t budget_;
  int64_t limit_;  // the budget as it started, for messages
  uint32_t rootBlock_ = 0;
  SuspWalker susp_;
  std::string first_;                            // the first block of a relocated directory, while it is looked at
  std::unordered_set<uint32_t> walking_;         // the folders from the root to the one read
  std::unordered_map<uint32_t, Walked> walked_;  // the folders walked whole, by start block
  bool toldFull_ = false;                        // a listing cut short by its limits was told
  int64_t pathBytes_ = 0;
  std::unordered_set<int64_t> hidden_;  // entries of relocation folders
  // Where the walk puts out_'s entries and files until it ends.
  ChunkedList<typename decltype(TreeT::entries)::value_type> entries_;
  ChunkedList<FileInfo> files_;
};

}  // namespace

std::string treeKindText(TreeKind k) {
  switch (k) {
    case TreeKind::kJoliet: return "joliet";
    case TreeKind::kRockRidge: return "rockridge";
    default: return "iso9660";
  }
}

namespace {

template <typename TreeT>
Error walk(const Context& ctx, io::ReaderAt& ra, int64_t size, int block_size, const VolumeDescriptor& d, TreeKind kind,
           int rr_skip, TreeT& out) {
  Result<ParsedRecord> root = parseDirRecord(d.rootRecord);
  if (!root) return Errorf("%w: 루트 디렉터리 레코드를 읽지 못했다: %v", ErrCorrupt, root.error());
  if (root->consumed == 0) {
    return Errorf("%w: 루트 디렉터리 레코드를 읽지 못했다: %v", ErrCorrupt, NewError("레코드 길이가 0 이다"));
  }
  if (!root->damaged.empty()) return Errorf("%w: 루트 디렉터리 레코드가 망가졌다: %s", ErrCorrupt, root->damaged);
  Walker<TreeT> w(ctx, ra, size, block_size, kind, rr_skip, out);
  return w.Run(root->rec);
}

}  // namespace

Error walkTree(const Context& ctx, io::ReaderAt& ra, int64_t size, int block_size, const VolumeDescriptor& d,
               TreeKind kind, int rr_skip, Tree& out) {
  return walk(ctx, ra, size, block_size, d, kind, rr_skip, out);
}

Error walkTree(const Context& ctx, io::ReaderAt& ra, int64_t size, int block_size, const VolumeDescriptor& d,
               TreeKind kind, int rr_skip, SlimTree& out) {
  return walk(ctx, ra, size, block_size, d, kind, rr_skip, out);
}

void doubtRepeatedRecords(Tree& t) {
  constexpr std::string_view kTwice =
      "같은 이름의 레코드가 잇달아 둘 있다 — 한 파일의 두 구간인지 두 파일인지 알 수 없다";
  std::string_view told;  // the path of the run last told
  for (const Entry& e : t.entries) {
    if (e.IsDir || e.Ref < 0 || static_cast<size_t>(e.Ref) >= t.files.size()) continue;
    FileInfo& f = t.files[static_cast<size_t>(e.Ref)];
    if (!f.repeated) continue;
    f.repeated = false;
    if (f.doubt < 0) t.Doubt(f, std::string(kTwice));
    // The records of one run are listed one after another, under one path.
    if (e.Path == told) continue;
    told = e.Path;
    const size_t slash = e.Path.rfind('/');
    const std::string folder = slash == std::string::npos ? "/" : Sprintf("%q", e.Path.substr(0, slash));
    t.skipped.Note(
        Sprintf("디렉터리 %s 에 %q 의 레코드가 잇달아 둘 있는데 앞 레코드에 뒤 구간이 있다는 표시가 없다 — "
                "한 파일의 두 구간인지 두 파일인지 알 수 없어 둘 다 읽지 않는다",
                folder, e.Path.substr(slash + 1)));
  }
}

// The order is found over indexes and then applied in place, one cycle of
// the permutation at a time: an entry is large, and a merge sort of entries
// would move each one many times and hold half the listing again in its
// buffer.
void sortEntries(std::vector<Entry>& entries) {
  static_assert(kMaxEntries < UINT32_MAX, "an index fits");
  constexpr uint32_t kPlaced = UINT32_MAX;
  std::vector<uint32_t> from(entries.size());
  for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint32_t>(i);
  std::stable_sort(from.begin(), from.end(), [&](uint32_t a, uint32_t b) { return entries[a].Path < entries[b].Path; });
  for (size_t start = 0; start < from.size(); ++start) {
    if (from[start] == kPlaced || from[start] == start) continue;
    Entry held = std::move(entries[start]);
    size_t to = start;
    while (from[to] != start) {
      const size_t next = from[to];
      entries[to] = std::move(entries[next]);
      from[to] = kPlaced;
      to = next;
    }
    entries[to] = std::move(held);
    from[to] = kPlaced;
  }
}

}  // namespace qv::archive::iso::detail

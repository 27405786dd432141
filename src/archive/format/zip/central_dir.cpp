#include "archive/format/zip/central_dir.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/directory_choice.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/local_walk.h"
#include "archive/format/zip/member_places.h"
#include "archive/format/zip/overlaps.h"
#include "archive/format/zip/repeated_records.h"
#include "archive/format/zip/unlisted.h"

namespace qv::archive::zip {

namespace {

bool NeedsZip64(std::string_view eocd) {
  return LE16(eocd.data() + 8) == 0xFFFF || LE16(eocd.data() + 10) == 0xFFFF || LE32(eocd.data() + 12) == 0xFFFFFFFF ||
         LE32(eocd.data() + 16) == 0xFFFFFFFF || LE16(eocd.data() + 4) == 0xFFFF || LE16(eocd.data() + 6) == 0xFFFF;
}

std::string ReadComment(io::ReaderAt& ra, int64_t size, const EndRecord& end) {
  const int64_t len = LE16(end.fixed.data() + 20);
  const int64_t at = end.offset + kEndLen;
  if (len == 0 || !InRange(at, len, size)) return {};
  std::string comment(static_cast<size_t>(len), '\0');
  // An unreadable comment is not worth failing the archive for.
  if (readAtFull(ra, comment, at)) return {};
  return comment;
}

// The directory's bytes, read through a window that only moves forward.
class DirWindow {
 public:
  DirWindow(io::ReaderAt& ra, int64_t start, int64_t size)
      : ra_(ra), start_(start), size_(size), cap_(std::min(kWindow, size)), buf_(new char[static_cast<size_t>(cap_)]) {}

  // The bytes from directory offset off (never below an earlier one) up to
  // the window's end: at least min(n, what is left of the directory), and
  // all that is left when that is less than n.
  Result<std::string_view> At(int64_t off, int64_t n) {
    const int64_t want = std::min(n, size_ - off);
    if (off + want > at_ + len_) {
      // Bytes already read from off onward move to the front.
      const int64_t keep = off < at_ + len_ ? at_ + len_ - off : 0;
      if (keep > 0) std::memmove(buf_.get(), buf_.get() + (off - at_), static_cast<size_t>(keep));
      const int64_t fill = std::min(cap_, size_ - off);
      const std::span<std::byte> rest(reinterpret_cast<std::byte*>(buf_.get()) + keep, static_cast<size_t>(fill - keep));
      if (Error err = readAtFull(ra_, rest, start_ + off + keep)) {
        return Errorf("%w: 중앙 디렉터리를 읽을 수 없다: %v", ErrCorrupt, err);
      }
      at_ = off;
      len_ = fill;
    }
    return std::string_view(buf_.get() + (off - at_), static_cast<size_t>(at_ + len_ - off));
  }

 private:
  io::ReaderAt& ra_;
  int64_t start_, size_, cap_;
  std::unique_ptr<char[]> buf_;
  int64_t at_ = 0, len_ = 0;  // the window: directory offset and length
};

}  // namespace

Result<int64_t> diskBase(const Layout& layout, uint32_t disk) {
  if (layout.disks != nullptr) {
    int64_t start = 0;
    if (disk > static_cast<uint32_t>(INT_MAX) || !layout.disks->VolumeStart(static_cast<int>(disk), start)) {
      return Errorf("%w: %d번 디스크를 가리키는데 그 조각이 없다 (조각 %d개를 찾았다)", ErrMissingVolume, disk,
                    layout.disks->VolumeCount());
    }
    return start;
  }
  if (disk == 0) return layout.baseOffset;
  return Errorf("%w: %d번 디스크를 가리키는데 조각이 하나뿐이다", ErrMissingVolume, disk);
}

Result<int64_t> parseCentralHeader(std::string_view b, DosClock& zone, File& f) {
  const char* p = b.data();
  const int64_t n = LE16(p + 28), m = LE16(p + 30), k = LE16(p + 32);
  const int64_t total = kCentralLen + n + m + k;
  if (total > static_cast<int64_t>(b.size())) {
    return Errorf("%w: 중앙 디렉터리 항목이 잘렸다 (%d 필요, %d 남음)", ErrCorrupt, total, b.size());
  }

  f.versionMadeBy = LE16(p + 4);
  f.flags = LE16(p + 8);
  f.method = LE16(p + 10);
  f.dosTimeRaw = LE16(p + 12);
  f.dosModTime = fromDOSTime(LE16(p + 14), f.dosTimeRaw, zone);
  f.crc32 = LE32(p + 16);
  const uint32_t comp32 = LE32(p + 20), size32 = LE32(p + 24), offset32 = LE32(p + 42);
  const uint16_t disk16 = LE16(p + 34);
  f.compSize = comp32;
  f.size = size32;
  f.hdrOffset = offset32;
  f.diskStart = disk16;
  f.externalAttrs = LE32(p + 38);
  f.rawName = b.substr(static_cast<size_t>(kCentralLen), static_cast<size_t>(n));
  f.comment = b.substr(static_cast<size_t>(kCentralLen + n + m), static_cast<size_t>(k));

  f.ex = parseExtras(b.substr(static_cast<size_t>(kCentralLen + n), static_cast<size_t>(m)), f.rawName,
                     size32 == 0xFFFFFFFF, comp32 == 0xFFFFFFFF, offset32 == 0xFFFFFFFF, disk16 == 0xFFFF);
  // A ZIP64 value of 2^63 or more fits no offset in any input.
  bool bad = false;
  auto take = [&bad](bool has, uint64_t v, int64_t& field) {
    if (!has) return;
    const std::optional<int64_t> s = FitsInt64(v);
    if (s) field = *s;
    bad = bad || !s;
  };
  take(f.ex.hasSize, f.ex.size, f.size);
  take(f.ex.hasComp, f.ex.compSize, f.compSize);
  take(f.ex.hasOffset, f.ex.offset, f.hdrOffset);
  if (f.ex.hasDisk) f.diskStart = f.ex.diskNumber;
  if (bad) return Errorf("%w: 헤더의 크기/오프셋이 범위를 벗어난다", ErrCorrupt);
  return total;
}

Result<WalkEnd> walkRecords(const Context& ctx, io::ReaderAt& ra, int64_t start, int64_t limit,
                            const RecordVisitor& visit) {
  WalkEnd w{start, 0, WalkStop::kLimit};
  if (start < 0 || limit < start) {
    w.stop = WalkStop::kSignature;
    return w;
  }
  const int64_t span = limit - start;
  DirWindow dir(ra, start, span);
  DosClock zone;
  int64_t pos = 0;
  for (;; ++w.records) {
    // The token is a shared atomic: looking at it once per 4,096 records
    // keeps it off the path of a half-million-record walk.
    if ((w.records & 4095) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    w.end = start + pos;
    if (pos == span) break;
    Result<std::string_view> b = dir.At(pos, kMaxRecord);
    if (!b) return b.error();
    if (b->size() < 4 || LE32(b->data()) != kSigCentral) {
      w.stop = WalkStop::kSignature;
      break;
    }
    if (b->size() < static_cast<size_t>(kCentralLen)) {
      w.stop = WalkStop::kCut;
      break;
    }
    File f;
    Result<int64_t> length = parseCentralHeader(*b, zone, f);
    if (!length) {
      const int64_t total = kCentralLen + LE16(b->data() + 28) + LE16(b->data() + 30) + LE16(b->data() + 32);
      w.stop = total > static_cast<int64_t>(b->size()) ? WalkStop::kCut : WalkStop::kRange;
      break;
    }
    if (Error err = visit(start + pos, b->substr(0, static_cast<size_t>(*length)), f)) return err;
    pos += *length;
  }
  if (Error err = ctx.Err()) return err;
  return w;
}

namespace {

// Opening refused: not one record where the end record leads or near it.
Error NothingRead(const WalkEnd* e, const EndValues& v, const Ends& ends, std::optional<int64_t> declared_start,
                  int64_t size) {
  if (e != nullptr && (e->stop == WalkStop::kCut || e->stop == WalkStop::kRange)) {
    return stopDamage(*e, e->end, std::nullopt, ends.limit);
  }
  if (ends.lost) return ends.lost;
  const std::optional<int64_t> cd_size = FitsInt64(v.cdSize.value_or(0));
  if (!cd_size || *cd_size > size) {
    return Errorf("%w: 중앙 디렉터리 크기가 파일보다 크다 (%d > %d)", ErrCorrupt, v.cdSize.value_or(0), size);
  }
  if (!declared_start || !InRange(*declared_start, *cd_size, size)) {
    return Errorf("%w: 중앙 디렉터리 위치가 파일 범위를 벗어난다", ErrCorrupt);
  }
  return Errorf("%w: 중앙 디렉터리에서 항목을 하나도 읽지 못했다", ErrCorrupt);
}

// A ZIP read from its local headers: the members walked, and `damage`.
// With `cut_listed` (the input ends where the archive was cut, as nothing
// of its own follows), the member the walk stopped at because the end cut
// its data is listed after them: what is there of it is read, and it
// fails. It is the member the damage concerns, so a run that names its
// failure has named the cut.
Directory FromLocalHeaders(LocalMembers&& found, Error damage, bool cut_listed) {
  int64_t cut_ref = -1;
  if (cut_listed && found.cut) {
    cut_ref = static_cast<int64_t>(found.entries.size());
    found.cut->entry.Ref = static_cast<int32_t>(cut_ref);
    found.entries.push_back(std::move(found.cut->entry));
    found.members.push_back(found.cut->member);
    found.methods.insert(found.cut->member.codecMethod);
  }
  found.cut.reset();
  Directory d;
  d.damagedRef = cut_ref;
  d.info.Name = "zip";
  d.info.Volumes = 1;
  d.info.ConcurrentOpen = true;
  d.info.Codecs = found.CodecNames();
  d.layout.cdStart = found.end;
  d.damage = std::move(damage);
  static_cast<Listing&>(d) = std::move(found);
  return d;
}

// What one opening shares among the ways it tries to read the archive.
struct Opening {
  const Context& ctx;
  io::ReaderAt& ra;
  int64_t size;
  LocalWalks& local;
};

// An end record that puts bytes before the archive is checked against
// them, where the input itself starts with a local header. A member walked
// from there that holds the place the archive would begin, or one the walk
// could not delimit that begins before it, may hold the end record (a
// stored ZIP, in an archive cut before its own end record): the input is
// then read from its local headers instead. A program before a
// self-extracting archive starts with no local header.
Result<std::optional<Directory>> EndInsideMember(Opening& o, int64_t base) {
  if (!hasSignature(o.ra, 0, o.size, kSigLocal)) return std::optional<Directory>();
  Result<LocalMembers> found = o.local.FromStart();
  if (!found) return found.error();
  const std::vector<MemberInfo>& ms = found->members;
  for (size_t i = 0; i < ms.size(); ++i) {
    const int64_t next = i + 1 < ms.size() ? ms[i + 1].hdrOffset : found->end;
    if (ms[i].hdrOffset >= base || base >= next) continue;
    Error damage = Errorf(
        "%w: EOCD 가 가리키는 아카이브의 시작(%d 바이트 위치)이 항목 %q 안에 있다: 로컬 헤더에서 항목 %d개를 읽고 %d "
        "바이트 위치에서 멈췄다: %s",
        ErrCorrupt, base, found->entries[i].RawBytes(), ms.size(), found->end, found->stopped);
    return std::optional<Directory>(FromLocalHeaders(std::move(*found), std::move(damage), true));
  }
  if (found->end >= base) return std::optional<Directory>();
  Result<LocalRead> stopped_at = readLocalHeader(o.ra, o.size, found->end);
  if (!stopped_at) return stopped_at.error();
  if (!stopped_at->header) return std::optional<Directory>();
  Error damage = Errorf(
      "%w: EOCD 가 가리키는 아카이브의 시작(%d 바이트 위치)보다 앞인 %d 바이트 위치의 항목 %q 의 끝을 알 수 없어 그 EOCD "
      "는 이 항목 안의 것일 수 있다: 로컬 헤더에서 항목 %d개를 읽고 멈췄다: %s",
      ErrCorrupt, base, found->end, stopped_at->header->Name(), ms.size(), found->stopped);
  return std::optional<Directory>(FromLocalHeaders(std::move(*found), std::move(damage), true));
}

// What is wrong with the directory read at `place`, the first of: all-ones
// values without their ZIP64 records that are not what they say, a record
// that could not be read, a place or size other than the end record's, a
// count other than the records read.
// `offset` is where the directory was found, from the start of its piece;
// `found` the members listed; `left_out` bytes of the directory not counted
// in its size (records read once though written more often).
Error judgeDirectory(io::ReaderAt& ra, const EndValues& v, const Ends& ends, const Walked& w, int64_t start,
                     int64_t offset, std::optional<int64_t> declared_end, int64_t found, int64_t left_out = 0) {
  const int64_t read_end = readEnd(ra, w.end, declared_end);
  const int64_t found_size = read_end - start - left_out;
  if (ends.lost) {
    // All-ones values are true when the directory found has them.
    const bool true_values = (v.entries || found == 0xFFFF) && (v.cdSize || found_size == 0xFFFFFFFF) &&
                             (v.cdOffset || offset == 0xFFFFFFFF);
    if (!true_values) return ends.lost;
  }
  if (Error err = stopDamage(w.end, read_end, declared_end, ends.limit)) return err;
  const auto differs = [](std::optional<uint64_t> said, int64_t is) {
    return said && (!FitsInt64(*said) || *FitsInt64(*said) != is);
  };
  if (differs(v.cdOffset, offset) || differs(v.cdSize, found_size)) {
    return Errorf("%w: %d 바이트 위치의 중앙 디렉터리(%d 바이트)가 끝 레코드의 값(오프셋 %d, 크기 %d)과 다르다",
                  ErrCorrupt, start, found_size, v.cdOffset.value_or(0xFFFFFFFF), v.cdSize.value_or(0xFFFFFFFF));
  }
  return countsDisagree(v, found, read_end);
}

Result<Directory> ReadFrom(Opening& o, const EndValues& v, const Ends& ends, const VolumeIndex* disks, Directory d);

// One input whose end record names another disk is a piece of a split set,
// unless its disk numbers are what is wrong: the directory read as disk 0's
// then reaches the end records and its first local header agrees.
Result<Directory> ReadAsDiskZero(Opening& o, const EndValues& v, const Ends& ends, const Directory& d) {
  EndValues one = v;
  one.diskNum = one.cdDisk = 0;
  Result<Directory> as_one = ReadFrom(o, one, ends, nullptr, d);
  if (!as_one || !as_one->confirmed) {
    return Errorf("%w: 분할 아카이브다 (디스크 %d) — 조각(.z01 … .zip)을 같은 폴더에 모아 두고 .zip 을 연다",
                  ErrMissingVolume, v.diskNum);
  }
  if (!as_one->damage) {
    as_one->damage = Errorf(
        "%w: 끝 레코드는 디스크 %d (중앙 디렉터리는 디스크 %d) 라는데 조각은 하나뿐이고, 디스크 0 의 중앙 디렉터리가 "
        "끝 레코드까지 이어지며 첫 로컬 헤더와 맞는다",
        ErrCorrupt, v.diskNum, v.cdDisk);
  }
  return as_one;
}

// Where the end values put the directory: its input offsets, and the bytes
// before the archive they imply.
struct Declared {
  Layout layout;
  std::optional<int64_t> offset;  // as recorded, from the start of its piece
  std::optional<int64_t> start, end;
};

Result<Declared> DeclaredPlace(const EndValues& v, const Ends& ends, const VolumeIndex* disks) {
  std::optional<int64_t> base = ends.base;
  if (disks != nullptr) {
    const int found = disks->VolumeCount();
    if (static_cast<uint64_t>(found) != uint64_t{v.diskNum} + 1) {
      return Errorf("%w: 조각이 %d개여야 하는데 %d개를 찾았다 — 빠진 조각을 같은 폴더에 둔다", ErrMissingVolume,
                    uint64_t{v.diskNum} + 1, found);
    }
    base = 0;
  }
  if (v.entries && !FitsInt64(*v.entries)) return Errorf("%w: 항목 수가 음수다", ErrCorrupt);
  const std::optional<int64_t> cd_size = v.cdSize ? FitsInt64(*v.cdSize) : std::nullopt;
  Declared out;
  out.offset = v.cdOffset ? FitsInt64(*v.cdOffset) : std::nullopt;
  if (!base) {
    // Without a prefix the directory ends where the end records start.
    const std::optional<int64_t> room = cd_size ? CheckedSub(ends.measured, *cd_size) : std::nullopt;
    base = room && out.offset ? CheckedSub(*room, *out.offset) : std::nullopt;
  }
  out.layout = Layout{disks, std::max<int64_t>(base.value_or(0), 0)};
  Result<int64_t> piece = diskBase(out.layout, v.cdDisk);
  if (!piece) return piece.error();
  out.start = out.offset ? CheckedAdd(*piece, *out.offset) : std::nullopt;
  out.end = out.start && cd_size ? CheckedAdd(*out.start, *cd_size) : std::nullopt;
  return out;
}

// What a step of opening found wrong with the archive, as the damage to
// report beside the listing; empty when nothing.
struct Findings {
  Error damage;
};

// The records read at the chosen place, with what is wrong with them
// judged: members after a record the walk could not read come from their
// local headers, and records repeated byte for byte leave the listing.
Result<Findings> SettleRecords(Opening& o, const EndValues& v, const Ends& ends, const Declared& declared,
                               const Layout& layout, Walked& w) {
  const bool stopped_early =
      static_cast<bool>(stopDamage(w.end, readEnd(o.ra, w.end, declared.end), declared.end, ends.limit));
  size_t added = 0;
  if (stopped_early && layout.disks == nullptr) {
    Result<Unlisted> more = appendAfterLastListed(o.local, layout, w);
    if (!more) return more.error();
    added = more->added;
  }
  if (w.entries.empty() && v.entries.value_or(1) >= 1) return NothingRead(&w.end, v, ends, declared.start, o.size);

  Result<int64_t> piece = diskBase(layout, v.cdDisk);
  if (!piece) return piece.error();
  const int64_t offset = layout.cdStart - *piece;
  const auto listed = static_cast<int64_t>(w.entries.size());
  Error damage = judgeDirectory(o.ra, v, ends, w, layout.cdStart, offset, declared.end, listed);
  if (damage && added > 0) damage = Errorf("%w — 그 뒤의 항목 %d개는 로컬 헤더에서 읽었다", damage, added);
  Result<Repeated> repeated = dropRepeatedRecords(o.ctx, o.ra, layout, w.end.records, w);
  if (!repeated) return repeated.error();
  // Where the repetitions are all that makes the directory other than
  // recorded, they are the damage to name.
  if (damage && repeated->dropped > 0 &&
      !judgeDirectory(o.ra, v, ends, w, layout.cdStart, offset, declared.end,
                      listed - static_cast<int64_t>(repeated->dropped), repeated->bytes)) {
    damage = {};
  }
  if (!damage) damage = std::move(repeated->damage);
  return Findings{std::move(damage)};
}

// Damage found once the members are placed, added to what the records
// already gave; the first that concerns one member's data is noted in d.
void AddDamage(Error& damage, Directory& d, std::optional<size_t> member, Error found) {
  if (damage) {
    damage = Errorf("%w — %s", damage, found.Message());
    return;
  }
  damage = Errorf("%w: %s", ErrCorrupt, found.Message());
  if (member) d.damagedRef = static_cast<int64_t>(*member);
}

// Each member's local header found where the directory moved with bytes
// lost or added before it, the members whose records were lost found from
// their local headers, and the members whose bytes the directory places
// wrongly marked.
Result<Findings> PlaceMembers(Opening& o, const EndValues& v, const Declared& declared, Directory& d, Walked& w,
                              Error damage) {
  const Layout& layout = d.layout;
  Result<int64_t> piece = diskBase(layout, v.cdDisk);
  if (!piece) return piece.error();
  // A directory found away from where it is recorded moved with bytes lost
  // or added before it: the members are looked for at the same shift, each
  // trusted there only where its local header agrees with its record.
  const std::optional<int64_t> dir_shift =
      declared.offset ? CheckedSub(layout.cdStart - *piece, *declared.offset) : std::nullopt;
  const Placed placed = placeMembers(o.ra, o.size, layout, w, dir_shift.value_or(0), v.cdDisk);
  if (damage && placed.moved > 0) {
    damage = Errorf("%w — 항목 %d개는 로컬 헤더를 기록된 자리에서 옮겨진 곳에서 찾았다 (처음은 %q, %d 바이트)", damage,
                    placed.moved, w.entries[*placed.firstMoved].RawBytes(), placed.firstShift);
  }
  if (!placed.holed.empty()) {
    const size_t i = placed.holed.front();
    AddDamage(
        damage, d, i,
        Errorf("항목 %q 는 데이터 안에서 바이트가 빠져 데이터가 다음 항목의 로컬 헤더 위로 이어진다 (그런 항목 %d개)",
               w.entries[i].RawBytes(), placed.holed.size()));
  }
  if (fewerThanCounted(v, static_cast<int64_t>(w.entries.size()))) {
    Result<Unlisted> found = appendUncovered(o.ctx, o.local, layout, w);
    if (!found) return found.error();
    if (found->added > 0) {
      AddDamage(damage, d, std::nullopt,
                Errorf("중앙 디렉터리 레코드가 없는 항목 %d개를 로컬 헤더에서 찾았다 (처음은 %q)", found->added,
                       w.entries[*found->first].RawBytes()));
    }
    if (found->older > 0) {
      AddDamage(damage, d, std::nullopt,
                Errorf("디렉터리에 있는 이름의 로컬 헤더 %d개는 갱신이 남긴 옛 사본으로 보고 넣지 않았다 (처음은 %d 바이트 "
                       "위치의 %q)",
                       found->older, found->firstOlder->offset, found->firstOlder->path));
    }
  }
  const std::optional<size_t> overlong = overlongMember(layout, w, o.size);
  std::vector<size_t> overruns;
  Result<std::vector<size_t>> misplaced = misplacedMembers(o.ra, o.size, layout, w, overlong, &overruns);
  if (!misplaced) return misplaced.error();
  for (const size_t i : *misplaced) w.members[i].misplaced = true;
  for (const size_t i : overruns) w.members[i].lengthOverruns = true;
  if (overlong && !damage) {
    const size_t i = *overlong;
    const std::optional<MemberRange> r = memberRange(layout, w, i);
    const int64_t bound = r->start < layout.cdStart ? layout.cdStart : o.size;
    damage = Errorf(
        "%w: 항목 %q 의 데이터(%d 바이트)가 %d 바이트 위치의 로컬 헤더 뒤에 있다는데 아카이브에는 %d 바이트뿐이다",
        ErrCorrupt, w.entries[i].RawBytes(), w.entries[i].CompSize, r->start,
        std::max<int64_t>(bound - r->start - kLocalLen, 0));
    d.damagedRef = static_cast<int64_t>(i);
  }
  if (!misplaced->empty() && !damage) {
    const size_t i = misplaced->front();
    damage = Errorf(
        "%w: 항목 %q 의 로컬 헤더 오프셋(%d)에 그 이름의 로컬 헤더가 없고 다른 항목과 데이터가 겹친다 (그런 항목 %d개)",
        ErrCorrupt, w.entries[i].RawBytes(), w.members[i].hdrOffset, misplaced->size());
  }
  return Findings{std::move(damage)};
}

// The rest of opening once the end values are settled: the directory's
// place (chooseDirectory), its records, what is found wrong with them, and
// where its members lie.
Result<Directory> ReadFrom(Opening& o, const EndValues& v, const Ends& ends, const VolumeIndex* disks, Directory d) {
  if (disks == nullptr && (v.diskNum != 0 || v.cdDisk != 0)) return ReadAsDiskZero(o, v, ends, d);
  Result<Declared> declared = DeclaredPlace(v, ends, disks);
  if (!declared) return declared.error();
  Result<Chosen> chosen = chooseDirectory(o.ctx, o.ra, o.size, v, ends, declared->layout, declared->start, declared->end);
  if (!chosen) return chosen.error();
  if (!chosen->walked) return NothingRead(nullptr, v, ends, declared->start, o.size);
  Walked& w = *chosen->walked;
  d.layout = declared->layout;
  d.layout.baseOffset = chosen->place.base;
  d.layout.cdStart = chosen->place.start;
  d.layout.cdSize = w.end.end - chosen->place.start;
  if (disks == nullptr && d.layout.baseOffset > 0) {
    Result<std::optional<Directory>> local = EndInsideMember(o, d.layout.baseOffset);
    if (!local) return local.error();
    if (*local) return std::move(**local);
  }
  Result<Findings> settled = SettleRecords(o, v, ends, *declared, d.layout, w);
  if (!settled) return settled.error();
  Result<Findings> placed = PlaceMembers(o, v, *declared, d, w, std::move(settled->damage));
  if (!placed) return placed.error();
  d.damage = std::move(placed->damage);
  d.confirmed = chosen->confirmed;
  d.info.Volumes = disks != nullptr ? disks->VolumeCount() : 1;
  d.info.ConcurrentOpen = true;
  d.info.Codecs = w.CodecNames();
  static_cast<Listing&>(d) = std::move(w);
  return d;
}

// The classic end record's values, with those it holds all-ones missing:
// the ZIP64 records that carry them are lost.
EndValues WithoutZip64(const EndValues& classic) {
  EndValues v = classic;
  if (*classic.entries == 0xFFFF) v.entries.reset();
  if (*classic.diskEntries == 0xFFFF) v.diskEntries.reset();
  if (*classic.cdSize == 0xFFFFFFFF) v.cdSize.reset();
  if (*classic.cdOffset == 0xFFFFFFFF) v.cdOffset.reset();
  // One input: its disk numbers are 0, whatever an all-ones field says.
  if (v.diskNum == 0xFFFF) v.diskNum = 0;
  if (v.cdDisk == 0xFFFF) v.cdDisk = 0;
  return v;
}

// The archive as one end record gives it. Gives a directory that is
// `confirmed` when the end record's directory reaches it and its first
// local header agrees.
Result<Directory> ReadWithEnd(Opening& o, const EndRecord& end, const VolumeIndex* disks) {
  io::ReaderAt& ra = o.ra;
  const int64_t size = o.size;
  const std::string_view eocd = end.fixed;

  Directory d;
  d.info.Name = "zip";
  d.info.Comment = ReadComment(ra, size, end);

  EndValues v;
  v.diskNum = LE16(eocd.data() + 4);
  v.cdDisk = LE16(eocd.data() + 6);
  v.diskEntries = LE16(eocd.data() + 8);
  v.entries = LE16(eocd.data() + 10);
  v.cdSize = LE32(eocd.data() + 12);
  v.cdOffset = LE32(eocd.data() + 16);
  Ends ends;
  ends.limit = ends.measured = end.offset;

  // Joined pieces of an archive that says it has one disk are read as one
  // input, with everything before the archive counted as prefix.
  if (disks != nullptr && v.diskNum == 0 && v.cdDisk == 0) disks = nullptr;

  const bool needed = NeedsZip64(eocd);
  if (needed || hasZIP64Locator(ra, size, end.offset)) {
    Result<Eocd64> z = readZIP64(ra, size, end.offset, disks);
    if (z) {
      d.info.Name = "zip64";
      if (*v.cdSize != 0xFFFFFFFF && *v.cdSize != z->cdSize) ends.classicSize = v.cdSize;
      if (*v.cdOffset != 0xFFFFFFFF && *v.cdOffset != z->cdOffset) ends.classicOffset = v.cdOffset;
      v = EndValues{z->entries, z->cdSize, z->cdOffset, z->diskEntries, z->diskNum, z->cdDisk, true};
      if (disks == nullptr) ends.base = z->base;
      ends.limit = ends.measured = z->at;
    } else if (needed) {
      // Lost or damaged ZIP64 records lose only the values they carry: the
      // rest of the classic end record, and the directory measured back
      // from the end records, still lead to it. An all-ones value may also
      // be the true one (65,535 entries, a directory at exactly
      // 0xFFFFFFFF).
      if (disks != nullptr && (v.diskNum == 0xFFFF || v.cdDisk == 0xFFFF)) return z.error();
      v = WithoutZip64(v);
      ends.lost = z.error();
      // A locator still in place stands between the directory and the end
      // record, with a ZIP64 end record (of 56 bytes, as writers make it)
      // before it.
      if (hasSignature(ra, end.offset - kLocatorLen, end.offset, kSigZip64Locator)) {
        ends.limit = end.offset - kLocatorLen;
        ends.measured = std::max<int64_t>(ends.limit - kZip64EndLen, 0);
      }
    }
  }
  const bool zip64_lost = static_cast<bool>(ends.lost);
  Result<Directory> read = ReadFrom(o, v, ends, disks, std::move(d));
  if (read) {
    // A comment running past the input: the archive was cut in it.
    const int64_t comment_len = LE16(eocd.data() + 20);
    if (!read->damage && end.offset + kEndLen + comment_len > size) {
      read->damage = Errorf("%w: %d 바이트 위치의 끝 레코드의 주석이 %d 바이트라는데 파일에는 %d 바이트만 남았다",
                            ErrCorrupt, end.offset, comment_len, size - end.offset - kEndLen);
    }
    return read;
  }
  if (!zip64_lost || disks != nullptr || !Is(read.error(), ErrCorrupt) || !hasSignature(ra, 0, size, kSigLocal)) {
    return read;
  }
  // The ZIP64 records were lost with every value that led to the directory
  // (a writer that always writes them leaves all-ones values only): the
  // local headers, each confirmed on its own, still hold the members.
  Result<LocalMembers> found = o.local.FromStart();
  if (!found) return found.error();
  if (found->entries.empty()) return read.error();
  Error damage = Errorf("%w: 로컬 헤더에서 항목 %d개를 읽고 %d 바이트 위치에서 멈췄다: %s", read.error(),
                        found->entries.size(), found->end, found->stopped);
  // The end records stand at the input's end: a member whose data runs
  // past it would hold them, so it is no cut, and not listed.
  return FromLocalHeaders(std::move(*found), std::move(damage), false);
}

}  // namespace

Result<Directory> readDirectory(const Context& ctx, io::ReaderAt& ra, int64_t size, const VolumeIndex* disks,
                                DecodeBudget budget) {
  LocalWalks local(ctx, ra, size, budget);
  Opening o{ctx, ra, size, local};
  Result<std::vector<EndRecord>> ends = findEndRecords(ra, size, kEndCandidates);
  if (!ends) {
    // An archive cut before its end record (an interrupted download) still
    // holds the members before the cut.
    if (disks != nullptr || !hasSignature(ra, 0, size, kSigLocal)) return ends.error();
    // Nothing else here asks for this walk: kept apart from the shared one,
    // the members are not held twice.
    Result<LocalMembers> found = local.From(0);
    if (!found) return found.error();
    if (found->entries.empty() && !found->cut) {
      // Nothing before the cut; why the walk stopped (a bomb among them)
      // is the useful part of the message.
      return Errorf("%w: EOCD 를 찾을 수 없다: 로컬 헤더에서 온전한 항목을 찾지 못하고 %d 바이트 위치에서 멈췄다: %s",
                    ErrCorrupt, found->end, found->stopped);
    }
    Error damage = Errorf("%w: EOCD 를 찾을 수 없다: 로컬 헤더에서 항목 %d개를 읽고 %d 바이트 위치에서 멈췄다: %s",
                          ErrCorrupt, found->entries.size(), found->end, found->stopped);
    return FromLocalHeaders(std::move(*found), std::move(damage), true);
  }
  // The end record the search prefers counts, unless it leads nowhere or to
  // a directory that is damaged and not confirmed: then one further down
  // (a signature in a comment, or in bytes after the archive, was taken
  // for it) wins when its directory is confirmed.
  Result<Directory> first = ReadWithEnd(o, ends->front(), disks);
  if (first && (first->confirmed || !first->damage)) return first;
  for (size_t i = 1; i < ends->size(); ++i) {
    Result<Directory> other = ReadWithEnd(o, (*ends)[i], disks);
    if (other && other->confirmed) return other;
  }
  return first;
}

}  // namespace qv::archive::zip

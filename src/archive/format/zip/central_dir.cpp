#include "archive/format/zip/central_dir.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/local_walk.h"
#include "base/memory.h"

namespace qv::archive::zip {

namespace {

// The values of whichever end record counts.
struct EndValues {
  uint64_t entries = 0, cdSize = 0, cdOffset = 0;
  uint32_t diskNum = 0, cdDisk = 0;
  bool wide = false;  // entries is the ZIP64 record's count, not the 16-bit one
};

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

bool HasSignature(io::ReaderAt& ra, int64_t at, int64_t limit, uint32_t sig) {
  if (!InRange(at, 4, limit)) return false;
  std::array<std::byte, 4> b{};
  return !readAtFull(ra, b, at) && LE32(b.data()) == sig;
}

// What may follow the last record inside the declared directory: the
// digital signature record a signing writer closes it with, exactly `left`
// bytes long.
bool SignatureCloses(io::ReaderAt& ra, int64_t at, int64_t left) {
  if (left < 6 || left > 6 + 65535) return false;
  std::array<std::byte, 6> b{};
  return !readAtFull(ra, b, at) && LE32(b.data()) == kSigDirSignature && 6 + int64_t{LE16(b.data() + 4)} == left;
}

// The first record's local header: where it says it lies and the name it
// should carry, for telling bytes before the archive from a wrong offset.
struct FirstHeader {
  int64_t offset = 0;
  uint32_t disk = 0;
  std::string name;
};

// The records of the directory, walked once.
struct Walked {
  std::vector<Entry> entries;
  std::vector<MemberInfo> members;
  std::set<uint16_t> methods;
  WalkEnd end;
  std::optional<FirstHeader> first;
};

Walked Reserved(int64_t declared, int64_t span) {
  Walked w;
  // The smallest record is 46 bytes: a larger count cannot be true, and
  // reserving for it would let a forged count claim memory.
  if (declared > 0 && declared <= span / kCentralLen) {
    w.entries.reserve(static_cast<size_t>(declared));
    w.members.reserve(static_cast<size_t>(declared));
    AdviseLargePages(w.entries.data(), w.entries.capacity() * sizeof(Entry));
  }
  return w;
}

Result<Walked> Walk(const Context& ctx, io::ReaderAt& ra, int64_t start, int64_t limit, int64_t declared) {
  Walked w = Reserved(declared, limit - start);
  EntryBuilder builder;
  Result<WalkEnd> end = walkRecords(ctx, ra, start, limit, [&](int64_t, std::string_view, const File& f) -> Error {
    if (static_cast<int64_t>(w.entries.size()) > kMaxRef) return ErrTooManyEntries;
    if (w.entries.empty()) w.first = FirstHeader{f.hdrOffset, f.diskStart, std::string(f.rawName)};
    w.methods.insert(f.method);
    w.members.push_back(MemberInfo::Of(f));
    const auto index = static_cast<int32_t>(w.entries.size());
    builder.Fill(f, index, w.entries.emplace_back());
    return {};
  });
  if (!end) return end.error();
  w.end = *end;
  return w;
}

// The number of records a walk from `start` would find.
Result<int64_t> CountRecords(const Context& ctx, io::ReaderAt& ra, int64_t start, int64_t limit) {
  Result<WalkEnd> end = walkRecords(ctx, ra, start, limit, [](int64_t, std::string_view, const File&) { return Error(); });
  if (!end) return end.error();
  return end->records;
}

// Records the end record counts beyond those the walk found. Without ZIP64
// records the count is 16 bits wide, and many writers let it wrap: it then
// says how many records lie past the last multiple of 65,536, and is
// compared so. A directory holding more records than counted is sound.
Error missingRecords(const EndValues& v, int64_t found, int64_t dir_end) {
  const uint64_t have = static_cast<uint64_t>(found);
  const uint64_t want = v.wide ? v.entries : (have & ~uint64_t{0xFFFF}) | (v.entries & 0xFFFF);
  if (have >= want) return {};
  return Errorf("%w: %d 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 %d개 중 %d개만 있다", ErrCorrupt, dir_end, want,
                have);
}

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

Result<int64_t> parseCentralHeader(std::string_view b, LocalTimeConverter& zone, File& f) {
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
  LocalTimeConverter zone;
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

// A member's bytes as the directory alone tells them: at least its fixed
// local header and its compressed size from where its header starts.
struct Range {
  int64_t start, end;
  size_t index;
};

std::optional<Range> RangeOf(const Layout& layout, const Walked& w, size_t i) {
  const MemberInfo& m = w.members[i];
  Result<int64_t> piece = diskBase(layout, m.diskStart);
  if (!piece) return std::nullopt;  // reported when the member is opened
  const std::optional<int64_t> start = CheckedAdd(*piece, m.hdrOffset);
  if (!start) return std::nullopt;
  const std::optional<int64_t> header_end = CheckedAdd(*start, kLocalLen);
  const std::optional<int64_t> end = header_end ? CheckedAdd(*header_end, w.entries[i].CompSize) : std::nullopt;
  return Range{*start, end.value_or(INT64_MAX), i};
}

// The member whose data runs past the bytes the archive holds for it (those
// up to the directory, or to the end of the input for a member after it),
// as a download cut short or a forged size leaves it. Of several, the last
// in the archive: every other one then runs over its header, which the
// overlap check refuses.
std::optional<size_t> OverlongMember(const Layout& layout, const Walked& w, int64_t size) {
  std::optional<Range> last;
  for (size_t i = 0; i < w.members.size(); ++i) {
    const std::optional<Range> r = RangeOf(layout, w, i);
    if (!r) continue;
    const int64_t bound = r->start < layout.cdStart ? layout.cdStart : size;
    if (r->end > bound && (!last || r->start > last->start)) last = r;
  }
  if (!last) return std::nullopt;
  return last->index;
}

// Members whose bytes overlap: several records sharing one local header, or
// a member's data running over the next member's header. No archiver writes
// that, and it is how small files claim gigabytes of "sound" data, so it is
// refused at opening, judged from the directory alone. The overlong member
// (already damage) counts with its header only.
Error checkOverlaps(const Layout& layout, const Walked& w, std::optional<size_t> overlong) {
  auto range_of = [&](size_t i) -> std::optional<Range> {
    std::optional<Range> r = RangeOf(layout, w, i);
    if (r && overlong == i) r->end = r->start + kLocalLen;  // start < the input's size: no overflow
    return r;
  };
  // Writers list members in the order they stored them: one pass that finds
  // each after the end of the one before settles such an archive without
  // sorting a copy of the table.
  bool in_order = true;
  std::optional<Range> last;
  for (size_t i = 0; i < w.members.size() && in_order; ++i) {
    const std::optional<Range> r = range_of(i);
    if (!r) continue;
    in_order = !last || r->start >= last->end;
    last = r;
  }
  if (in_order) return {};

  std::vector<Range> ranges;
  ranges.reserve(w.members.size());
  for (size_t i = 0; i < w.members.size(); ++i) {
    if (const std::optional<Range> r = range_of(i)) ranges.push_back(*r);
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  for (size_t i = 1; i < ranges.size(); ++i) {
    const Range& prev = ranges[i - 1];
    const Range& next = ranges[i];
    if (next.start >= prev.end) continue;
    const Entry& a = w.entries[std::min(prev.index, next.index)];
    const Entry& b = w.entries[std::max(prev.index, next.index)];
    if (prev.start == next.start) {
      return Errorf("%w: 항목 %q 와 %q 가 같은 로컬 헤더를 가리킨다", ErrCorrupt, a.RawBytes(), b.RawBytes());
    }
    return Errorf("%w: 항목 %q 와 %q 의 데이터가 겹친다", ErrCorrupt, a.RawBytes(), b.RawBytes());
  }
  return {};
}

// Whether the local header of the first record lies at `at`, carrying the
// record's name.
bool HeaderAt(io::ReaderAt& ra, int64_t size, std::optional<int64_t> at, const std::string& name) {
  if (!at) return false;
  const Result<LocalRead> local = readLocalHeader(ra, size, *at);
  return local && local->header && local->header->Name() == name;
}

// A place to walk the directory from, and the bytes before the archive
// that go with it.
struct Placement {
  int64_t base = 0;
  int64_t start = 0;
};

// Where a walk that stopped inside the declared directory ends it: after a
// closing signature record, the declared end.
int64_t ReadEnd(io::ReaderAt& ra, const WalkEnd& e, std::optional<int64_t> declared_end) {
  if (e.stop == WalkStop::kSignature && declared_end && e.end < *declared_end &&
      SignatureCloses(ra, e.end, *declared_end - e.end)) {
    return *declared_end;
  }
  return e.end;
}

// A record the walk could not read, where the directory should go on.
Error StopDamage(const WalkEnd& e, int64_t read_end, std::optional<int64_t> declared_end, int64_t limit) {
  const char* why = nullptr;
  switch (e.stop) {
    case WalkStop::kLimit: return {};
    case WalkStop::kSignature:
      if (!declared_end || read_end >= *declared_end) return {};  // the directory's extent is judged apart
      why = "시그니처가 없다";
      break;
    case WalkStop::kCut: why = "항목이 잘렸다"; break;
    case WalkStop::kRange: why = "헤더의 크기/오프셋이 범위를 벗어난다"; break;
  }
  return Errorf("%w: %d 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: %s (%d 바이트가 남았다)", ErrCorrupt, e.end, why,
                limit - e.end);
}

// Opening refused: not one record where the end record leads or near it.
Error NothingRead(const WalkEnd* e, const EndValues& v, std::optional<int64_t> declared_start, int64_t limit,
                  int64_t size) {
  if (e != nullptr && (e->stop == WalkStop::kCut || e->stop == WalkStop::kRange)) {
    return StopDamage(*e, e->end, std::nullopt, limit);
  }
  const std::optional<int64_t> cd_size = FitsInt64(v.cdSize);
  if (!cd_size || *cd_size > size) {
    return Errorf("%w: 중앙 디렉터리 크기가 파일보다 크다 (%d > %d)", ErrCorrupt, v.cdSize, size);
  }
  if (!declared_start || !InRange(*declared_start, *cd_size, size)) {
    return Errorf("%w: 중앙 디렉터리 위치가 파일 범위를 벗어난다", ErrCorrupt);
  }
  return Errorf("%w: 중앙 디렉터리에서 항목을 하나도 읽지 못했다", ErrCorrupt);
}

// The rest of opening once the end values are settled: the directory's
// place, its records, the overlap check and what is found wrong. The
// directory is walked from where the end record puts it up to the end
// records; when that walk is not sound (its records do not fill exactly the
// declared extent and count), the places the end record gives when one of
// its values is wrong are walked too, and the one with the most records
// wins: the offset taken with no bytes before the archive, and the
// directory measured back from the end records. `exact` asks for a walk
// that finds exactly the declared records where they are said to be
// (values taken on trust). `z64_at` is where the ZIP64 end record lies when
// its values are used.
Result<Directory> ReadFrom(const Context& ctx, io::ReaderAt& ra, int64_t size, const EndRecord& end,
                           const EndValues& v, const VolumeIndex* disks, std::optional<int64_t> base,
                           std::optional<int64_t> z64_at, Directory d, bool exact) {
  if (disks != nullptr) {
    const int found = disks->VolumeCount();
    if (static_cast<uint64_t>(found) != uint64_t{v.diskNum} + 1) {
      return Errorf("%w: 조각이 %d개여야 하는데 %d개를 찾았다 — 빠진 조각을 같은 폴더에 둔다", ErrMissingVolume,
                    uint64_t{v.diskNum} + 1, found);
    }
    base = 0;
  } else if (v.diskNum != 0 || v.cdDisk != 0) {
    return Errorf("%w: 분할 아카이브다 (디스크 %d) — 조각(.z01 … .zip)을 같은 폴더에 모아 두고 .zip 을 연다",
                  ErrMissingVolume, v.diskNum);
  }
  const std::optional<int64_t> declared = FitsInt64(v.entries);
  if (!declared) return Errorf("%w: 항목 수가 음수다", ErrCorrupt);
  const std::optional<int64_t> cd_size = FitsInt64(v.cdSize);
  const std::optional<int64_t> cd_offset = FitsInt64(v.cdOffset);

  // No record lies at or past the end records.
  const int64_t limit = z64_at.value_or(end.offset);
  if (!base) {
    // Without a prefix the directory ends where the end records start.
    const std::optional<int64_t> room = cd_size ? CheckedSub(limit, *cd_size) : std::nullopt;
    base = room && cd_offset ? CheckedSub(*room, *cd_offset) : std::nullopt;
  }
  d.layout = Layout{disks, std::max<int64_t>(base.value_or(0), 0)};
  auto said_start = [&](const Layout& layout) -> Result<std::optional<int64_t>> {
    Result<int64_t> piece = diskBase(layout, v.cdDisk);
    if (!piece) return piece.error();
    return cd_offset ? CheckedAdd(*piece, *cd_offset) : std::nullopt;
  };
  Result<std::optional<int64_t>> declared_start = said_start(d.layout);
  if (!declared_start) return declared_start.error();
  const std::optional<int64_t> declared_end =
      *declared_start && cd_size ? CheckedAdd(**declared_start, *cd_size) : std::nullopt;

  // Sound: the records fill exactly the declared extent and count.
  auto sound_walk = [&](const Walked& w) {
    const int64_t read_end = ReadEnd(ra, w.end, declared_end);
    return !StopDamage(w.end, read_end, declared_end, limit) && read_end == declared_end &&
           !missingRecords(v, static_cast<int64_t>(w.entries.size()), read_end);
  };

  Placement place{d.layout.baseOffset, declared_start->value_or(-1)};
  std::optional<Walked> w;
  bool sound = false;
  if (*declared_start && **declared_start <= limit) {
    Result<Walked> first = Walk(ctx, ra, **declared_start, limit, *declared);
    if (!first) return first.error();
    w = std::move(*first);
    sound = sound_walk(*w);
  }
  if (exact) {
    if (!sound || static_cast<int64_t>(w->entries.size()) != *declared) {
      return Errorf("%w: 중앙 디렉터리 항목 %d개 중 %d개만 읽었다", ErrCorrupt, *declared, w ? w->entries.size() : 0);
    }
  } else if (!sound) {
    std::vector<Placement> others;
    if (disks == nullptr && d.layout.baseOffset > 0 && cd_offset) others.push_back({0, *cd_offset});
    if (cd_size && *cd_size <= limit) others.push_back({d.layout.baseOffset, limit - *cd_size});
    int64_t most = w ? static_cast<int64_t>(w->entries.size()) : 0;
    std::optional<Placement> better;
    for (const Placement& p : others) {
      if (p.start == place.start || !HasSignature(ra, p.start, limit, kSigCentral)) continue;
      Result<int64_t> found = CountRecords(ctx, ra, p.start, limit);
      if (!found) return found.error();
      if (*found > most) {
        most = *found;
        better = p;
      }
    }
    if (better) {
      Result<Walked> again = Walk(ctx, ra, better->start, limit, *declared);
      if (!again) return again.error();
      w = std::move(*again);
      place = *better;
    }
  }
  if (!w || (w->entries.empty() && *declared >= 1)) {
    return NothingRead(w ? &w->end : nullptr, v, *declared_start, limit, size);
  }

  // Bytes before the archive that the end record implies are there when the
  // first member's local header is found past them; when it is found at its
  // offset as it stands instead, the end record's offset is what is wrong.
  if (disks == nullptr && place.base > 0 && w->first && w->first->disk == 0 &&
      !HeaderAt(ra, size, CheckedAdd(place.base, w->first->offset), w->first->name) &&
      HeaderAt(ra, size, w->first->offset, w->first->name)) {
    place.base = 0;
  }
  d.layout.baseOffset = place.base;
  d.layout.cdStart = place.start;
  d.layout.cdSize = w->end.end - place.start;
  const int64_t read_end = ReadEnd(ra, w->end, declared_end);

  Error damage = StopDamage(w->end, read_end, declared_end, limit);
  if (!damage) {
    Result<std::optional<int64_t>> said = said_start(d.layout);
    if (!said) return said.error();
    if (*said != place.start || !cd_size || read_end - place.start != *cd_size) {
      damage = Errorf("%w: %d 바이트 위치의 중앙 디렉터리(%d 바이트)가 끝 레코드의 값(오프셋 %d, 크기 %d)과 다르다",
                      ErrCorrupt, place.start, read_end - place.start, v.cdOffset, v.cdSize);
    }
  }
  if (!damage) damage = missingRecords(v, static_cast<int64_t>(w->entries.size()), read_end);

  const std::optional<size_t> overlong = OverlongMember(d.layout, *w, size);
  if (Error err = checkOverlaps(d.layout, *w, overlong)) return err;
  if (overlong && !damage) {
    const size_t i = *overlong;
    const std::optional<Range> r = RangeOf(d.layout, *w, i);
    const int64_t bound = r->start < d.layout.cdStart ? d.layout.cdStart : size;
    damage = Errorf("%w: 항목 %q 의 데이터(%d 바이트)가 %d 바이트 위치의 로컬 헤더 뒤에 있다는데 아카이브에는 %d 바이트뿐이다",
                    ErrCorrupt, w->entries[i].RawBytes(), w->entries[i].CompSize, r->start,
                    std::max<int64_t>(bound - r->start - kLocalLen, 0));
    d.damagedRef = static_cast<int64_t>(i);
  }
  d.damage = std::move(damage);
  d.entries = std::move(w->entries);
  d.members = std::move(w->members);
  d.info.Volumes = disks != nullptr ? disks->VolumeCount() : 1;
  d.info.ConcurrentOpen = true;
  std::set<std::string> methods;
  for (const uint16_t id : w->methods) methods.insert(methodName(id));
  d.info.Codecs.assign(methods.begin(), methods.end());
  return d;
}

// An input without an end record that starts with a local header: the
// members walked from there, and the missing directory as the damage.
Result<Directory> ReadWithoutEnd(const Context& ctx, io::ReaderAt& ra, int64_t size, const Error& no_end) {
  Result<LocalMembers> found = walkLocalHeaders(ctx, ra, size);
  if (!found) return found.error();
  if (found->entries.empty()) return no_end;
  Directory d;
  d.info.Name = "zip";
  d.info.Volumes = 1;
  d.info.ConcurrentOpen = true;
  std::set<std::string> methods;
  for (const uint16_t id : found->methods) methods.insert(methodName(id));
  d.info.Codecs.assign(methods.begin(), methods.end());
  d.layout.cdStart = found->end;
  d.damage = Errorf("%w: EOCD 를 찾을 수 없다: 로컬 헤더에서 항목 %d개를 읽고 %d 바이트 위치에서 멈췄다: %s", ErrCorrupt,
                    found->entries.size(), found->end, found->stopped);
  d.entries = std::move(found->entries);
  d.members = std::move(found->members);
  return d;
}

}  // namespace

Result<Directory> readDirectory(const Context& ctx, io::ReaderAt& ra, int64_t size, const VolumeIndex* disks) {
  Result<EndRecord> end = findEOCD(ra, size);
  if (!end) {
    // An archive cut before its end record (an interrupted download) still
    // holds the members before the cut.
    if (disks == nullptr && HasSignature(ra, 0, size, kSigLocal)) return ReadWithoutEnd(ctx, ra, size, end.error());
    return end.error();
  }
  const std::string_view eocd = end->fixed;

  Directory d;
  d.info.Name = "zip";
  d.info.Comment = ReadComment(ra, size, *end);

  EndValues v;
  v.diskNum = LE16(eocd.data() + 4);
  v.cdDisk = LE16(eocd.data() + 6);
  v.entries = LE16(eocd.data() + 10);
  v.cdSize = LE32(eocd.data() + 12);
  v.cdOffset = LE32(eocd.data() + 16);

  // Joined pieces of an archive that says it has one disk are read as one
  // input, with everything before the archive counted as prefix.
  if (disks != nullptr && v.diskNum == 0 && v.cdDisk == 0) disks = nullptr;

  std::optional<int64_t> base;  // settled once known
  std::optional<int64_t> z64_at;
  const bool needed = NeedsZip64(eocd);
  if (needed || hasZIP64Locator(ra, size, end->offset)) {
    Result<Eocd64> z = readZIP64(ra, size, end->offset, disks);
    if (!z && needed) {
      // An all-ones value without ZIP64 records may be the true value
      // (65,535 entries, a directory at exactly 0xFFFFFFFF): the 32-bit
      // values are tried as they stand, and refused only when they do not
      // lead to a directory of exactly the declared records.
      Result<Directory> plain = ReadFrom(ctx, ra, size, *end, v, disks, base, std::nullopt, std::move(d), true);
      if (!plain && !ctx.Err()) return z.error();
      return plain;
    }
    // A speculative read that leads nowhere leaves the 32-bit values.
    if (z) {
      d.info.Name = "zip64";
      v = EndValues{z->entries, z->cdSize, z->cdOffset, z->diskNum, z->cdDisk, true};
      if (disks == nullptr) base = z->base;
      z64_at = z->at;
    }
  }
  return ReadFrom(ctx, ra, size, *end, v, disks, base, z64_at, std::move(d), false);
}

}  // namespace qv::archive::zip

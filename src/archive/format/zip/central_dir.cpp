#include "archive/format/zip/central_dir.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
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

// The records of the directory, walked once.
struct Walked {
  std::vector<Entry> entries;
  std::vector<MemberInfo> members;
  Error stopped;  // the walk ended before the directory's declared size
};

// What may follow the last record: nothing, or the digital signature
// record a signing writer closes the directory with. `rest` starts the
// last `left` bytes of the directory.
bool signatureCloses(std::string_view rest, int64_t left) {
  if (left == 0) return true;
  return rest.size() >= 6 && LE32(rest.data()) == kSigDirSignature && 6 + int64_t{LE16(rest.data() + 4)} == left;
}

Walked reserved(int64_t declared, int64_t cd_size) {
  Walked w;
  // The smallest record is 46 bytes: a larger count cannot be true, and
  // reserving for it would let a forged count claim memory.
  if (declared > 0 && declared <= cd_size / kCentralLen) {
    w.entries.reserve(static_cast<size_t>(declared));
    w.members.reserve(static_cast<size_t>(declared));
    AdviseLargePages(w.entries.data(), w.entries.capacity() * sizeof(Entry));
  }
  return w;
}

Result<Walked> Walk(const Context& ctx, io::ReaderAt& ra, int64_t start, int64_t cd_size, int64_t declared,
                    std::set<std::string>& methods) {
  Walked w = reserved(declared, cd_size);
  DirWindow dir(ra, start, cd_size);
  LocalTimeConverter zone;
  EntryBuilder builder;
  std::set<uint16_t> method_ids;
  int64_t pos = 0;
  while (cd_size - pos >= kCentralLen) {
    // The token is a shared atomic: looking at it once per 4,096 records
    // keeps it off the path of a half-million-record walk.
    if ((w.entries.size() & 4095) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    Result<std::string_view> b = dir.At(pos, kMaxRecord);
    if (!b) return b.error();
    if (LE32(b->data()) != kSigCentral) break;
    File f;
    Result<int64_t> length = parseCentralHeader(*b, zone, f);
    if (!length) return length.error();
    method_ids.insert(f.method);
    if (static_cast<int64_t>(w.entries.size()) > kMaxRef) return ErrTooManyEntries;
    w.members.push_back(MemberInfo::Of(f));
    const auto index = static_cast<int32_t>(w.entries.size());
    builder.Fill(f, index, w.entries.emplace_back());
    pos += *length;
  }
  if (Error err = ctx.Err()) return err;
  for (const uint16_t id : method_ids) methods.insert(methodName(id));
  if (w.entries.empty() && declared >= 1) return Errorf("%w: 중앙 디렉터리에서 항목을 하나도 읽지 못했다", ErrCorrupt);
  if (pos < cd_size) {
    Result<std::string_view> rest = dir.At(pos, kMaxRecord);
    if (!rest) return rest.error();
    if (!signatureCloses(*rest, cd_size - pos)) {
      const bool cut = rest->size() >= 4 && LE32(rest->data()) == kSigCentral;
      w.stopped = Errorf("%w: %d 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: %s (%d 바이트가 남았다)", ErrCorrupt,
                         start + pos, cut ? "항목이 잘렸다" : "시그니처가 없다", cd_size - pos);
    }
  }
  return w;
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

namespace {

// Members whose bytes overlap: several records sharing one local header, or
// a member's data running over the next member's header. No archiver writes
// that, and it is how small files claim gigabytes of "sound" data, so it is
// refused at opening. Judged from the directory alone: each member takes at
// least its fixed local header and its compressed size from where its
// header starts.
Error checkOverlaps(const Layout& layout, const Walked& w) {
  struct Range {
    int64_t start, end;
    size_t index;
  };
  auto range_of = [&](size_t i) -> std::optional<Range> {
    const MemberInfo& m = w.members[i];
    Result<int64_t> piece = diskBase(layout, m.diskStart);
    if (!piece) return std::nullopt;  // reported when the member is opened
    const std::optional<int64_t> start = CheckedAdd(*piece, m.hdrOffset);
    if (!start) return std::nullopt;
    const std::optional<int64_t> header_end = CheckedAdd(*start, kLocalLen);
    const std::optional<int64_t> end = header_end ? CheckedAdd(*header_end, w.entries[i].CompSize) : std::nullopt;
    return Range{*start, end.value_or(INT64_MAX), i};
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

// The rest of opening once the end values are settled: the directory's
// place, its bytes, the walk and the overlap check. `exact` asks for a walk
// that finds exactly the declared number of records (values taken on trust).
Result<Directory> ReadFrom(const Context& ctx, io::ReaderAt& ra, int64_t size, const EndRecord& end,
                           const EndValues& v, const VolumeIndex* disks, std::optional<int64_t> base, Directory d,
                           bool exact) {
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

  const std::optional<int64_t> cd_size = FitsInt64(v.cdSize);
  if (!cd_size || *cd_size > size) {
    return Errorf("%w: 중앙 디렉터리 크기가 파일보다 크다 (%d > %d)", ErrCorrupt, v.cdSize, size);
  }
  const std::optional<int64_t> declared = FitsInt64(v.entries);
  if (!declared) return Errorf("%w: 항목 수가 음수다", ErrCorrupt);

  if (!base) {
    // Without a prefix the directory ends where the end record starts. An
    // offset too large for any input leaves no room for a prefix either.
    const std::optional<int64_t> off = FitsInt64(v.cdOffset);
    const int64_t room = end.offset - *cd_size;  // both within [0, size]
    base = off ? CheckedSub(room, *off).value_or(-1) : -1;
  }
  d.layout = Layout{disks, std::max<int64_t>(*base, 0)};

  Result<int64_t> piece_start = diskBase(d.layout, v.cdDisk);
  if (!piece_start) return piece_start.error();
  const std::optional<int64_t> cd_offset = FitsInt64(v.cdOffset);
  const std::optional<int64_t> cd_start = cd_offset ? CheckedAdd(*piece_start, *cd_offset) : std::nullopt;
  if (!cd_start || !InRange(*cd_start, *cd_size, size)) {
    return Errorf("%w: 중앙 디렉터리 위치가 파일 범위를 벗어난다", ErrCorrupt);
  }

  d.layout.cdStart = *cd_start;
  d.layout.cdSize = *cd_size;
  std::set<std::string> methods;
  Result<Walked> walked = Walk(ctx, ra, *cd_start, *cd_size, *declared, methods);
  if (!walked) return walked.error();
  if (exact && (walked->stopped || static_cast<int64_t>(walked->entries.size()) != *declared)) {
    return Errorf("%w: 중앙 디렉터리 항목 %d개 중 %d개만 읽었다", ErrCorrupt, *declared, walked->entries.size());
  }
  if (Error err = checkOverlaps(d.layout, *walked)) return err;
  // The members before the damage are the listing; the damage is reported
  // beside it, as the first of the two signs that records are missing.
  d.damage = walked->stopped ? walked->stopped
                             : missingRecords(v, static_cast<int64_t>(walked->entries.size()), *cd_start + *cd_size);
  d.entries = std::move(walked->entries);
  d.members = std::move(walked->members);
  d.info.Volumes = disks != nullptr ? disks->VolumeCount() : 1;
  d.info.ConcurrentOpen = true;
  d.info.Codecs.assign(methods.begin(), methods.end());
  return d;
}

}  // namespace

Result<Directory> readDirectory(const Context& ctx, io::ReaderAt& ra, int64_t size, const VolumeIndex* disks) {
  Result<EndRecord> end = findEOCD(ra, size);
  if (!end) return end.error();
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
  const bool needed = NeedsZip64(eocd);
  if (needed || hasZIP64Locator(ra, size, end->offset)) {
    Result<Eocd64> z = readZIP64(ra, size, end->offset, disks);
    if (!z && needed) {
      // An all-ones value without ZIP64 records may be the true value
      // (65,535 entries, a directory at exactly 0xFFFFFFFF): the 32-bit
      // values are tried as they stand, and refused only when they do not
      // lead to a directory of exactly the declared records.
      Result<Directory> plain = ReadFrom(ctx, ra, size, *end, v, disks, base, std::move(d), true);
      if (!plain && !ctx.Err()) return z.error();
      return plain;
    }
    // A speculative read that leads nowhere leaves the 32-bit values.
    if (z) {
      d.info.Name = "zip64";
      v = EndValues{z->entries, z->cdSize, z->cdOffset, z->diskNum, z->cdDisk, true};
      if (disks == nullptr) base = z->base;
    }
  }
  return ReadFrom(ctx, ra, size, *end, v, disks, base, std::move(d), false);
}

}  // namespace qv::archive::zip

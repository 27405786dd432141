#include "archive/format/zip/central_dir.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <set>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/end_record.h"
#include "base/memory.h"

namespace qv::archive::zip {

namespace {

// The values of whichever end record counts.
struct EndValues {
  uint64_t entries = 0, cdSize = 0, cdOffset = 0;
  uint32_t diskNum = 0, cdDisk = 0;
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

// The directory walk over the bytes of the whole directory.
Result<std::vector<File>> Walk(const Context& ctx, std::string_view dir, int64_t declared, std::set<std::string>& methods) {
  std::vector<File> files;
  // The smallest record is 46 bytes: a larger count cannot be true, and
  // reserving for it would let a forged count claim memory.
  if (declared > 0 && declared <= static_cast<int64_t>(dir.size()) / kCentralLen) {
    files.reserve(static_cast<size_t>(declared));
    AdviseLargePages(files.data(), files.capacity() * sizeof(File));
  }
  LocalTimeConverter zone;
  std::set<uint16_t> methodIds;
  size_t pos = 0;
  while (dir.size() - pos >= static_cast<size_t>(kCentralLen)) {
    // The token is a shared atomic: looking at it once per 4,096 records
    // keeps it off the path of a half-million-record walk.
    if ((files.size() & 4095) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    if (LE32(dir.data() + pos) != kSigCentral) break;
    File& f = files.emplace_back();
    Result<int64_t> length = parseCentralHeader(dir.substr(pos), zone, f);
    if (!length) return length.error();
    methodIds.insert(f.method);
    pos += static_cast<size_t>(*length);
  }
  if (Error err = ctx.Err()) return err;
  for (const uint16_t id : methodIds) methods.insert(methodName(id));
  if (files.empty() && declared >= 1) return Errorf("%w: 중앙 디렉터리에서 항목을 하나도 읽지 못했다", ErrCorrupt);
  return files;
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
  f.rawName.assign(b.substr(static_cast<size_t>(kCentralLen), static_cast<size_t>(n)));
  f.comment.assign(b.substr(static_cast<size_t>(kCentralLen + n + m), static_cast<size_t>(k)));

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
Error checkOverlaps(const Layout& layout, const std::vector<File>& files) {
  struct Range {
    int64_t start, end;
    size_t index;
  };
  std::vector<Range> ranges;
  ranges.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    Result<int64_t> piece = diskBase(layout, f.diskStart);
    if (!piece) continue;  // reported when the member is opened
    const std::optional<int64_t> start = CheckedAdd(*piece, f.hdrOffset);
    if (!start) continue;
    const std::optional<int64_t> header_end = CheckedAdd(*start, kLocalLen);
    const std::optional<int64_t> end = header_end ? CheckedAdd(*header_end, f.compSize) : std::nullopt;
    ranges.push_back({*start, end.value_or(INT64_MAX), i});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  for (size_t i = 1; i < ranges.size(); ++i) {
    const Range& prev = ranges[i - 1];
    const Range& next = ranges[i];
    if (next.start >= prev.end) continue;
    const File& a = files[std::min(prev.index, next.index)];
    const File& b = files[std::max(prev.index, next.index)];
    if (prev.start == next.start) {
      return Errorf("%w: 항목 %q 와 %q 가 같은 로컬 헤더를 가리킨다", ErrCorrupt, a.rawName, b.rawName);
    }
    return Errorf("%w: 항목 %q 와 %q 의 데이터가 겹친다", ErrCorrupt, a.rawName, b.rawName);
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

  const std::optional<int64_t> cdSize = FitsInt64(v.cdSize);
  if (!cdSize || *cdSize > size) {
    return Errorf("%w: 중앙 디렉터리 크기가 파일보다 크다 (%d > %d)", ErrCorrupt, v.cdSize, size);
  }
  const std::optional<int64_t> declared = FitsInt64(v.entries);
  if (!declared) return Errorf("%w: 항목 수가 음수다", ErrCorrupt);

  if (!base) {
    // Without a prefix the directory ends where the end record starts. An
    // offset too large for any input leaves no room for a prefix either.
    const std::optional<int64_t> off = FitsInt64(v.cdOffset);
    const int64_t room = end.offset - *cdSize;  // both within [0, size]
    base = off ? CheckedSub(room, *off).value_or(-1) : -1;
  }
  d.layout = Layout{disks, std::max<int64_t>(*base, 0)};

  Result<int64_t> pieceStart = diskBase(d.layout, v.cdDisk);
  if (!pieceStart) return pieceStart.error();
  const std::optional<int64_t> cdOffset = FitsInt64(v.cdOffset);
  const std::optional<int64_t> cdStart = cdOffset ? CheckedAdd(*pieceStart, *cdOffset) : std::nullopt;
  if (!cdStart || !InRange(*cdStart, *cdSize, size)) {
    return Errorf("%w: 중앙 디렉터리 위치가 파일 범위를 벗어난다", ErrCorrupt);
  }

  std::string dir(static_cast<size_t>(*cdSize), '\0');
  if (Error err = readAtFull(ra, dir, *cdStart)) {
    return Errorf("%w: 중앙 디렉터리를 읽을 수 없다: %v", ErrCorrupt, err);
  }

  std::set<std::string> methods;
  Result<std::vector<File>> files = Walk(ctx, dir, *declared, methods);
  if (!files) return files.error();
  if (exact && static_cast<int64_t>(files->size()) != *declared) {
    return Errorf("%w: 중앙 디렉터리 항목 %d개 중 %d개만 읽었다", ErrCorrupt, *declared, files->size());
  }
  if (Error err = checkOverlaps(d.layout, *files)) return err;
  d.files = std::move(*files);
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
      v = EndValues{z->entries, z->cdSize, z->cdOffset, z->diskNum, z->cdDisk};
      if (disks == nullptr) base = z->base;
    }
  }
  return ReadFrom(ctx, ra, size, *end, v, disks, base, std::move(d), false);
}

}  // namespace qv::archive::zip

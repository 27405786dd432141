/*
 * Builds ZIP records as byte strings through Bytes, a little-endian appender. localHeader and
 * centralHeader each build the extra field first, refuse a name or extra field too long for its
 * 16-bit length, and then write the fields both share; a kept member's stored values replace those
 * derived from its Entry. big64For decides which values need ZIP64: mark32 then puts the
 * 0xFFFFFFFF marker in the 32-bit field and extraFields carries the 64-bit value.
 * writeCentralDirectory writes the collected central headers, the ZIP64 end record and locator
 * when any total overflows, and the end record, taking offsets from OffsetWriter's running count.
 */
#include "archive/format/zip/write_records.h"

#include <algorithm>

#include "archive/format/zip/records.h"
#include "base/format.h"

namespace qv::archive::zip {

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraNTFS = 0x000A;
// The central directory goes out in pieces of this size, so a cancellation
// is seen between them.
constexpr size_t kCentralChunk = 1 << 20;

// Appends little-endian fields.
class Bytes {
 public:
  // Low byte first.
  Bytes& U16(uint16_t v) {
    s_.push_back(static_cast<char>(v & 0xFF));
    s_.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  // For example, 0x12345678 goes out as 78 56 34 12.
  Bytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v & 0xFFFF)).U16(static_cast<uint16_t>(v >> 16)); }
  Bytes& U64(uint64_t v) { return U32(static_cast<uint32_t>(v & kMax32)).U32(static_cast<uint32_t>(v >> 32)); }
  Bytes& Raw(std::string_view b) {
    s_.append(b);
    return *this;
  }
  std::string Take() { return std::move(s_); }

 private:
  std::string s_;
};

// A 32-bit size or offset field: the marker when the value needs the ZIP64
// field, else the value (a negative one as 0).
uint32_t mark32(int64_t v, bool big) {
  // 0xFFFFFFFF itself is the marker, so a value equal to it also needs ZIP64. This matches
  // big64For's >= kMax32 test.
  if (big || v > int64_t{kMax32} - 1) return kMax32;
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

uint64_t u64(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

uint16_t versionNeeded(const Big64& big) { return big.size || big.offset ? kVersionZip64 : kVersionDefault; }

Error checkLengths(const MemberRecord& m, const std::string& extra) {
  if (Error err = checkNameLength(m.name)) return err;
  if (extra.size() > kMax16) {
    return Errorf("zip: 추가 필드가 너무 길다 (%d바이트, 최대 65535)", static_cast<int64_t>(extra.size()));
  }
  return {};
}

}  // namespace

Error checkNameLength(std::string_view name) {
  if (name.size() <= kMax16) return {};
  return Errorf("zip: 이름이 너무 길다 (%d바이트, 최대 65535)", static_cast<int64_t>(name.size()));
}

// Counts r.n even when the write fails, so N stays equal to the bytes the underlying writer
// accepted.
io::IoResult OffsetWriter::Write(std::span<const std::byte> p) {
  io::IoResult r = w_.Write(p);
  n_.fetch_add(static_cast<int64_t>(r.n), std::memory_order_relaxed);
  return r;
}

Big64 big64For(int64_t size, int64_t comp_size, int64_t offset) {
  return Big64{.size = size >= int64_t{kMax32} || comp_size >= int64_t{kMax32}, .offset = offset >= int64_t{kMax32}};
}

// ZIP64 values go out in the order uncompressed size, compressed size, offset, each present only
// when flagged.
std::string extraFields(const MemberRecord& m, bool central) {
  Bytes b;
  const bool with_offset = central && m.big.offset;
  // For example, big sizes plus a big offset in the central header give 3 values: 24 data bytes
  // after the 4-byte tag and length. A local header never carries the offset.
  const int values = (m.big.size ? 2 : 0) + (with_offset ? 1 : 0);
  if (values > 0) {
    b.U16(kExtraZip64).U16(static_cast<uint16_t>(8 * values));
    if (m.big.size) b.U64(u64(m.size)).U64(u64(m.compSize));
    if (with_offset) b.U64(u64(m.offset));
  }
  // A kept member's own extra bytes follow any ZIP64 field; NTFS times are added only for new
  // members.
  if (m.kept != nullptr) {
    b.Raw(central ? std::string_view(m.kept->centralExtra) : m.localExtra);
  } else if (m.entry != nullptr) {
    b.Raw(ntfsTimes(*m.entry));
  }
  return b.Take();
}

namespace {

// The fields both headers share, from the version needed to the extra
// field's length.
// The version a header states. A kept member's goes out as that header
// stored it (the two headers may differ): only a ZIP64 field it did not
// need before raises it.
uint16_t statedVersion(const MemberRecord& m, bool central) {
  if (m.kept == nullptr) return versionNeeded(m.big);
  const uint16_t stored = central ? m.kept->versionNeeded : m.localVersion;
  const bool zip64 = m.big.size || (central && m.big.offset);
  // For example, a stored 20 with big sizes goes out as 45, while a stored 63 stays 63.
  return zip64 ? std::max(stored, kVersionZip64) : stored;
}

void sharedFields(Bytes& b, const MemberRecord& m, const Time& mod_time, const std::string& extra, bool central) {
  const DosDateTime dos =
      m.kept != nullptr ? DosDateTime{.date = m.kept->dosDate, .time = m.kept->dosTime} : toDOSTime(mod_time);
  // Both headers share this field order; the 32-bit sizes hold the marker when the ZIP64 field
  // carries them.
  b.U16(statedVersion(m, central))
      .U16(m.flags)
      .U16(m.method)
      .U16(dos.time)
      .U16(dos.date)
      .U32(m.crc)
      .U32(mark32(m.compSize, m.big.size))
      .U32(mark32(m.size, m.big.size))
      .U16(static_cast<uint16_t>(m.name.size()))
      .U16(static_cast<uint16_t>(extra.size()));
}

}  // namespace

std::string dataDescriptor(const MemberRecord& m) {
  Bytes b;
  // Signature, then CRC-32, then the compressed size before the uncompressed one.
  b.U32(0x08074b50).U32(m.crc);
  if (m.big.size) {
    b.U64(u64(m.compSize)).U64(u64(m.size));
  } else {
    // Without big.size both sizes are below 0xFFFFFFFF, so the casts keep them exactly.
    b.U32(static_cast<uint32_t>(m.compSize)).U32(static_cast<uint32_t>(m.size));
  }
  return b.Take();
}

Result<std::string> localHeader(const MemberRecord& m) {
  const std::string extra = extraFields(m, false);
  if (Error err = checkLengths(m, extra)) return err;
  Bytes b;
  b.U32(kSigLocal);
  sharedFields(b, m, m.entry != nullptr ? m.entry->ModTime : Time{}, extra, false);
  b.Raw(m.name).Raw(extra);
  return b.Take();
}

Result<std::string> centralHeader(const MemberRecord& m) {
  const std::string extra = extraFields(m, true);
  if (Error err = checkLengths(m, extra)) return err;
  // A default Entry supplies time, attributes and comment when the record has none.
  static const Entry kNoEntry;
  const Entry& e = m.entry != nullptr ? *m.entry : kNoEntry;
  const std::string_view comment = storedComment(m.kept != nullptr ? std::string_view(m.kept->comment) : e.Comment.str());
  Bytes b;
  // Version made by; disk number, internal attributes, external attributes and the offset follow
  // the shared fields.
  b.U32(kSigCentral).U16(m.kept != nullptr ? m.kept->versionMadeBy : versionMadeBy(e));
  sharedFields(b, m, e.ModTime, extra, true);
  b.U16(static_cast<uint16_t>(comment.size()))
      .U16(0)  // disk number start
      .U16(m.kept != nullptr ? m.kept->internalAttrs : 0)
      .U32(m.kept != nullptr ? m.kept->externalAttrs : externalAttrs(e))
      .U32(mark32(m.offset, m.big.offset))
      .Raw(m.name)
      .Raw(extra)
      .Raw(comment);
  return b.Take();
}

std::string zip64EndRecord(uint64_t entries, uint64_t cd_size, uint64_t cd_offset) {
  Bytes b;
  b.U32(kSigZip64End)
      .U64(static_cast<uint64_t>(kZip64EndLen - 12))
      .U16(kVersionZip64)
      .U16(kVersionZip64)
      .U32(0)
      .U32(0)
      .U64(entries)
      .U64(entries)
      .U64(cd_size)
      .U64(cd_offset);
  return b.Take();
}

std::string zip64Locator(uint64_t zip64_end_offset) {
  Bytes b;
  // Disk 0 holds the ZIP64 end record at that offset, and there is 1 disk in total.
  b.U32(kSigZip64Locator).U32(0).U64(zip64_end_offset).U32(1);
  return b.Take();
}

std::string endRecord(uint64_t entries, uint64_t cd_size, uint64_t cd_offset, std::string_view comment) {
  // Saturated counts and sizes are the markers that send readers to the ZIP64 record. For example,
  // 70000 entries are written here as 0xFFFF, since 70000 > 0xFFFE also makes the ZIP64 record.
  const auto count = static_cast<uint16_t>(std::min<uint64_t>(entries, kMax16));
  const std::string_view stored = storedComment(comment);
  Bytes b;
  b.U32(kSigEnd)
      .U16(0)
      .U16(0)
      .U16(count)
      .U16(count)
      .U32(static_cast<uint32_t>(std::min<uint64_t>(cd_size, kMax32)))
      .U32(static_cast<uint32_t>(std::min<uint64_t>(cd_offset, kMax32)))
      .U16(static_cast<uint16_t>(stored.size()))
      .Raw(stored);
  return b.Take();
}

Error writeCentralDirectory(const Context& ctx, OffsetWriter& out, std::string_view cd, uint64_t entries,
                            const ReporterPtr& rep, std::string_view comment) {
  SetPhase(rep, Phase::kFinalizing);
  auto put = [&](std::string_view b) { return out.Write(io::AsBytes(b)).err; };
  // Taken before the directory is written, so it counts any prefix written earlier as well.
  const auto cd_offset = static_cast<uint64_t>(out.N());
  for (size_t at = 0; at < cd.size(); at += kCentralChunk) {
    if (ctx.Done()) return ctx.Err();
    if (Error err = put(cd.substr(at, kCentralChunk))) return Errorf("중앙 디렉터리를 쓸 수 없다: %w", err);
  }
  // A cancellation after the last chunk still leaves the archive without an end record.
  if (ctx.Done()) return ctx.Err();
  const uint64_t cd_size = cd.size();
  if (entries > 0xFFFE || cd_size > kMax32 - 1 || cd_offset > kMax32 - 1) {
    // The locator points at this offset, taken just before the ZIP64 end record goes out.
    const auto end_offset = static_cast<uint64_t>(out.N());
    if (Error err = put(zip64EndRecord(entries, cd_size, cd_offset))) return Errorf("ZIP64 EOCD 를 쓸 수 없다: %w", err);
    if (Error err = put(zip64Locator(end_offset))) return Errorf("ZIP64 locator 를 쓸 수 없다: %w", err);
  }
  if (Error err = put(endRecord(entries, cd_size, cd_offset, comment))) return Errorf("EOCD 를 쓸 수 없다: %w", err);
  return {};
}

DosDateTime toDOSTime(const Time& t) {
  // 33 is year offset 0 (1980), month 1 shifted by 5, day 1. kLast is 2107-12-31 23:59:58, with
  // seconds stored as halves.
  constexpr DosDateTime kFirst{.date = 33, .time = 0};
  constexpr DosDateTime kLast{.date = 0xFF9F, .time = 0xBF7D};
  if (t.IsZero()) return kFirst;
  // The year bounds are checked in local time, the zone the DOS fields record.
  const CivilTime c = t.In(LocalOffsetAt(t.Unix())).Civil();
  if (c.year < 1980) return kFirst;
  if (c.year > 2107) return kLast;
  const std::optional<DosDateTime> d = ToDos(c);
  return d ? *d : kFirst;
}

uint64_t toFiletime(const Time& t) {
  if (t.IsZero()) return 0;
  // The year range is judged in UTC.
  const int64_t year = t.In(0).Civil().year;
  if (year < 1700 || year > 2200) return 0;
  // Within these years the nanoseconds since 1970 fit in 64 bits.
  const int64_t ns = t.Unix() * 1'000'000'000 + t.Nanosecond();
  // Nanoseconds become 100-ns ticks, shifted by the tick count from 1601 to 1970.
  return static_cast<uint64_t>(ns / 100 + static_cast<int64_t>(kFiletimeUnixEpoch));
}

std::string ntfsTimes(const Entry& e) {
  const uint64_t mod = toFiletime(e.ModTime);
  const uint64_t access = toFiletime(e.Attrs.AccessedAt);
  const uint64_t create = toFiletime(e.Attrs.CreatedAt);
  if (mod == 0 && access == 0 && create == 0) return {};
  Bytes b;
  // Tag, size 32, 4 reserved bytes, attribute tag 1 with size 24, then the modification, access
  // and creation times, 8 bytes each.
  b.U16(kExtraNTFS).U16(32).U32(0).U16(0x0001).U16(24).U64(mod).U64(access).U64(create);
  return b.Take();
}

uint32_t externalAttrs(const Entry& e) {
  // 0x10 marks a directory and 0x20 an archived file; the read-only, hidden and system bits
  // follow.
  uint32_t dos = e.IsDir ? 0x10 : 0x20;
  if (e.Attrs.ReadOnly) dos |= 0x01;
  if (e.Attrs.Hidden) dos |= 0x02;
  if (e.Attrs.System) dos |= 0x04;
  uint32_t unix = 0;
  // Permission bits plus the octal file-type bits for a directory or a regular file.
  if (e.Attrs.UnixMode != 0) unix = (e.Attrs.UnixMode & mode::kPerm) | (e.IsDir ? 0040000u : 0100000u);
  return unix << 16 | dos;
}

// The high byte names the host system (3 Unix, 0 MS-DOS) and the low byte 0x2D is version 4.5.
uint16_t versionMadeBy(const Entry& e) { return e.Attrs.UnixMode != 0 ? 0x032D : 0x002D; }

std::string_view storedComment(std::string_view comment) {
  if (comment.size() <= kMax16) return comment;
  size_t n = kMax16;
  // UTF-8 continuation bytes have the top bits 10.
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(comment[i]) & 0xC0) == 0x80; };
  if (continuation(n)) {  // the first byte left out continues a sequence: leave out its start too
    size_t k = n;
    while (k > n - 3 && continuation(k - 1)) --k;
    // Walks back over at most three continuation bytes and cuts before the lead byte (top bits 11)
    // they belong to. For example, a 3-byte sequence starting at 65534 gives n = 65534.
    if ((static_cast<unsigned char>(comment[k - 1]) & 0xC0) == 0xC0) n = k - 1;
  }
  return comment.substr(0, n);
}

}  // namespace qv::archive::zip

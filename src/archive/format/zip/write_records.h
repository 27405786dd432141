// The records the ZIP writer puts into an archive, byte for byte: local and
// central headers with their extra fields (ZIP64, NTFS times), the ZIP64 end
// record and locator and the end of central directory record, and the
// conversions of times and attributes they carry. Internal to the zip module.
//
// Everything here is a pure function of its arguments except
// `writeCentralDirectory`, which writes to the archive through an
// `OffsetWriter`; none keeps state, so any thread may call them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/format/zip/kept.h"
#include "archive/reporter.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace qv::archive::zip {

// Counts every byte that reaches the archive: the count is the offset at
// which the next record starts. Written by one thread at a time; `N` may be
// read from any thread.
class OffsetWriter final : public io::Writer {
 public:
  explicit OffsetWriter(io::Writer& w, int64_t start = 0) : w_(w), n_(start) {}
  io::IoResult Write(std::span<const std::byte> p) override;
  int64_t N() const { return n_.load(std::memory_order_relaxed); }

 private:
  io::Writer& w_;
  std::atomic<int64_t> n_;
};

// Which fields of one member need 64 bits.
struct Big64 {
  bool size = false;    // the uncompressed or compressed size is 0xFFFFFFFF or more
  bool offset = false;  // the local header starts at 0xFFFFFFFF or beyond
};

// What the headers of one member are made of. The name is already in the
// bytes it is stored with; flags are 0 or 0x0800.
struct MemberRecord {
  const Entry* entry = nullptr;  // times, attributes and comment
  std::string_view name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  int64_t size = 0;
  int64_t compSize = 0;
  int64_t offset = 0;  // of the local header; the central header only
  Big64 big;
  // A member kept from the archive being rewritten: its stored records
  // replace what the entry would give (times, attributes, extra fields,
  // comment, the version it needs); localExtra and localVersion are its
  // local header's extra field and version needed.
  const KeptRecord* kept = nullptr;
  std::string_view localExtra;
  uint16_t localVersion = 0;
};

// Big64 of a member whose local header starts at offset.
Big64 big64For(int64_t size, int64_t comp_size, int64_t offset);

// Refuses a stored name longer than its 16-bit length field holds.
Error checkNameLength(std::string_view name);

// The local header, then name and extra fields. Fails (and writes nothing)
// when the name or the extra fields do not fit their 16-bit length fields.
Result<std::string> localHeader(const MemberRecord& m);
// The central header with name, extra fields and comment (cut to 65535
// bytes). Fails like localHeader.
Result<std::string> centralHeader(const MemberRecord& m);
// The data descriptor after a member whose flags keep the descriptor bit
// (a kept ZipCrypto member): its CRC-32 and sizes, 8 bytes each when the
// local header holds a ZIP64 field.
std::string dataDescriptor(const MemberRecord& m);
// The extra fields of either header: ZIP64 (sizes when big.size, the offset
// when big.offset in the central header only), then NTFS times, or a kept
// member's own fields.
std::string extraFields(const MemberRecord& m, bool central);

// The central directory (`cd`: the central headers of `entries` members in
// output order), then the ZIP64 end record and locator when needed, then the
// end record with the archive's comment (cut like storedComment). Sets the
// reporter's phase to finalizing first. Stops with ctx's error, writing
// nothing more, once ctx is cancelled.
Error writeCentralDirectory(const Context& ctx, OffsetWriter& out, std::string_view cd, uint64_t entries,
                            const ReporterPtr& rep, std::string_view comment = {});

std::string zip64EndRecord(uint64_t entries, uint64_t cd_size, uint64_t cd_offset);
std::string zip64Locator(uint64_t zip64_end_offset);
std::string endRecord(uint64_t entries, uint64_t cd_size, uint64_t cd_offset, std::string_view comment = {});

// DOS date and time of t in the local time zone: 1980-01-01 00:00 for an
// unset time or one before 1980, 2107-12-31 23:59:58 after 2107.
DosDateTime toDOSTime(const Time& t);
// 100-nanosecond ticks since 1601 (UTC); 0 for an unset time or a year
// outside 1700..2200.
uint64_t toFiletime(const Time& t);
// The NTFS extra field; empty when all three times give 0.
std::string ntfsTimes(const Entry& e);
// MS-DOS attributes in the low 16 bits, the Unix mode in the high 16 when
// the entry has one.
uint32_t externalAttrs(const Entry& e);
// 0x032D (Unix, 4.5) with a Unix mode, else 0x002D (MS-DOS, 4.5).
uint16_t versionMadeBy(const Entry& e);

// The comment as stored: at most 65535 bytes, never ending inside a UTF-8
// sequence that the cut split.
std::string_view storedComment(std::string_view comment);

}  // namespace qv::archive::zip

// Directory records, names and time stamps of the ISO 9660 layout: the pure
// parsers the tree walk and the Rock Ridge reader share. Internal to the iso
// module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv::archive::iso::detail {

// File flags of a directory record.
inline constexpr uint8_t kFlagHidden = 1;
inline constexpr uint8_t kFlagDir = 2;
inline constexpr uint8_t kFlagAssociated = 4;
inline constexpr uint8_t kFlagMoreExtents = 128;
// Bits no writer sets: a record with one of them set was damaged.
inline constexpr uint8_t kFlagsReserved = 0x60;

// The shortest record: 33 fixed bytes, before the identifier.
inline constexpr size_t kRecordHead = 33;

// One directory record as stored; the views point into the caller's buffer.
struct DirRecord {
  uint32_t extent = 0;   // first block of the data
  uint32_t dataLen = 0;  // bytes of data
  uint8_t flags = 0;
  std::optional<int64_t> modTime;  // seconds since 1970 UTC; unset: none
  std::string_view rawName;
  std::string_view sysUse;  // empty when none
  uint8_t extAttrs = 0;     // blocks of extended attributes before the data
};

struct ParsedRecord {
  DirRecord rec;
  size_t consumed = 0;  // 0: no record here (a zero length byte or no bytes)
  // Why the record itself cannot be trusted, though its length byte leads
  // to the next one: empty when sound. A damaged record whose identifier
  // fits still gives rec.rawName, and nothing else.
  std::string damaged;
};

// The record at the start of b (b runs to the end of the directory's data).
// An error means the length byte does not fit, so nothing after it in its
// block can be found.
Result<ParsedRecord> parseDirRecord(std::string_view b);

// Whether a directory's first block opens with the directory's own "."
// record: a sound record named by the byte 0, flagged as a directory, whose
// extent is `block`, where the directory was looked for. Every writer puts
// it there, so its absence means the extent does not hold this directory.
bool opensWithSelf(std::string_view first_block, uint32_t block);

// The 7-byte recording time; none when a field is out of range, as in an
// unset (zero-filled) one. The epoch itself is a time.
std::optional<int64_t> parseDirTime(const unsigned char* p);

// Seconds since 1970-01-01 UTC of calendar fields taken as UTC; a day past
// the end of its month carries into the next month.
int64_t utcSeconds(int64_t year, int month, int day, int hour, int minute, int second);

// Big-endian UCS-2 (with surrogate pairs) up to the first zero unit, trailing
// blanks removed.
std::string decodeUCS2(std::string_view b);

// The identifier without its ";version" and its one trailing dot (a name of
// dots alone keeps them).
std::string cleanISOName(std::string_view name);

}  // namespace qv::archive::iso::detail

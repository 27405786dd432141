// Finding the end of a ZIP archive: the end-of-central-directory record in
// the input's tail, and the ZIP64 end record behind its locator. Internal to
// the zip module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/input.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// One positional read of all of buf at off. Every byte arriving is success
// whatever the input said with it; a negative offset is ErrCorrupt; a short
// read is the input's error, or ErrUnexpectedEOF when it gave none or only
// the end of data.
Error readAtFull(io::ReaderAt& ra, std::span<std::byte> buf, int64_t off);
Error readAtFull(io::ReaderAt& ra, std::string& buf, int64_t off);

// The end record: where it starts and its 22 fixed bytes.
struct EndRecord {
  int64_t offset = 0;
  std::string fixed;
};

// How many end-record signatures the search gives at most.
inline constexpr size_t kEndCandidates = 8;

// Searches the last 65557 bytes for the end record: every signature found,
// the likeliest first (the highest record whose comment ends exactly at the
// end of the input, else the highest), then the others from the highest
// down, at most `most` of them. Fails when there is none.
Result<std::vector<EndRecord>> findEndRecords(io::ReaderAt& ra, int64_t size, size_t most);

// True when a ZIP64 locator sits before the end record and leads to a ZIP64
// end record signature. Reads nothing else and never fails.
bool hasZIP64Locator(io::ReaderAt& ra, int64_t size, int64_t eocd_off);

// The values of the ZIP64 end record, and the number of bytes before the
// archive that its position implies (found position - recorded offset;
// negative when the recorded offset lies beyond it).
struct Eocd64 {
  uint64_t entries = 0, cdSize = 0, cdOffset = 0;
  uint64_t diskEntries = 0;  // the records on this disk
  uint32_t diskNum = 0, cdDisk = 0;
  int64_t base = 0;
  int64_t at = 0;  // where the record was found: the directory ends by here
};

// Reads the locator and the ZIP64 end record; `disks` (may be null) places
// the recorded offset inside a split set.
Result<Eocd64> readZIP64(io::ReaderAt& ra, int64_t size, int64_t eocd_off, const VolumeIndex* disks);

}  // namespace qv::archive::zip

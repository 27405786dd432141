// The local header in front of each member's data, read in one place for
// every caller: opening a member (the length of its variable part), the
// walk of an archive without its directory (all of it), a rewrite that keeps
// a member (its extra field) and the check of where an archive begins (its
// name). Internal to the zip module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/format/zip/records.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// The fixed 30 bytes, as stored. The sizes are the 32-bit fields; a ZIP64
// extra field may replace them (see LocalHeader::File).
struct LocalFixed {
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0, dosDate = 0;
  uint32_t crc32 = 0;
  uint32_t compSize = 0, size = 0;
  uint16_t nameLen = 0, extraLen = 0;

  // From the header's start to the member's data.
  int64_t Length() const { return kLocalLen + nameLen + extraLen; }
};

// The fixed part at the start of b (at least kLocalLen bytes); nothing when
// b does not start with the local header's signature.
std::optional<LocalFixed> parseLocalFixed(std::span<const std::byte> b);

// One whole local header: its fixed part, then its name and extra field.
struct LocalHeader {
  LocalFixed fixed;
  int64_t at = 0;     // where it starts in the input
  std::string bytes;  // the whole header, fixed part included

  std::string_view Name() const { return std::string_view(bytes).substr(kLocalLen, fixed.nameLen); }
  std::string_view Extra() const { return std::string_view(bytes).substr(kLocalLen + fixed.nameLen, fixed.extraLen); }
  int64_t DataStart() const { return at + fixed.Length(); }  // at < the input's size: no overflow
};

// Why there is no whole local header at a place.
enum class LocalFault {
  kSignature,  // the bytes there are no local header
  kCut,        // it runs past the end of the input
};

// The local header at `at` in an input of `size` bytes, or why there is
// none. Fails only with a read error.
struct LocalRead {
  std::optional<LocalHeader> header;
  LocalFault fault = LocalFault::kSignature;  // when there is no header
};
Result<LocalRead> readLocalHeader(io::ReaderAt& ra, int64_t size, int64_t at);

// The header's fields as a record: its name and extra field point into
// h.bytes, its sizes are the ZIP64 field's when the 32-bit ones ask for it.
// Nothing when a ZIP64 size does not fit in 63 bits.
std::optional<File> localFile(const LocalHeader& h, DosClock& zone);

}  // namespace qv::archive::zip

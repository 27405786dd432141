// The data of the legacy code pages, generated at build time by
// tools/gen_codepages.py (from Python's codecs and the reviewed Windows
// overrides in tools/codepage_overrides.txt). Read-only after load; shared
// by every thread.
#pragma once

#include <cstdint>
#include <span>

namespace qv::textenc::detail {

// Two-byte cells: leads 0x81..0xFE by trails 0x40..0xFE.
inline constexpr unsigned kLeadFirst = 0x81;
inline constexpr unsigned kTrailFirst = 0x40;
inline constexpr unsigned kTrailLast = 0xFE;
inline constexpr unsigned kTrails = kTrailLast - kTrailFirst + 1;

// GB18030 four-byte sequences in the BMP, by linear index: the code points
// from `first` on follow the indices from `index` on, up to the next run.
struct GbRange {
  uint32_t index;
  char32_t first;
};
inline constexpr uint32_t kGbBmpIndices = 39420;  // 0x81308130..0x8431A439

struct PageTables {
  const char16_t* high;  // bytes 0x80..0xFF alone: the character, 0 = none
  const uint8_t* lead;   // bytes 0x80..0xFF: 1 when the byte leads a pair
  const char16_t* pairs;                // null for a single-byte page; 0 = unmapped
  std::span<const uint16_t> decode_only;  // sorted; one byte (< 0x100) or a pair
  std::span<const GbRange> ranges;        // gb18030 only; sorted by index and code point
};

extern const PageTables kCp949Tables;
extern const PageTables kShiftJisTables;
extern const PageTables kGb18030Tables;
extern const PageTables kBig5Tables;
extern const PageTables kCp1252Tables;

}  // namespace qv::textenc::detail

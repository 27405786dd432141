// The standard filter programs RAR 2.9 sends as byte code, recognised by
// their length and CRC-32 and run natively; no other program is run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::archive::rar::unpack29::detail {

enum class FilterKind { kUnknown, kE8, kE8E9, kItanium, kDelta, kRgb, kAudio };

// The kind of program `code` is; kUnknown for anything but the six.
FilterKind IdentifyProgram(std::span<const uint8_t> code);

// The filters' working memory: blocks are copied in at its start and the
// result is read back from where the filter leaves it.
inline constexpr size_t kFilterMemory = 0x40000;

struct FilterRun {
  FilterKind kind = FilterKind::kUnknown;
  // The registers a program starts with: 0 and 1 carry its parameters (channels,
  // width, red position), 4 the block length, 6 the block's offset in the file.
  std::array<uint32_t, 7> regs{};
};

// Runs one filter over mem[0, regs[4]) (mem holds kFilterMemory + 4 bytes).
// On success *out_offset and *out_size say where the result lies in mem.
// False when the parameters are impossible for the filter.
bool RunFilter(const FilterRun& f, std::vector<uint8_t>& mem, size_t* out_offset, size_t* out_size);

}  // namespace qv::archive::rar::unpack29::detail

// The transforms a stream may ask for over a block of its output: byte
// deltas per channel, x86 CALL/JMP targets and ARM BL targets turned back
// from absolute into relative addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::archive::rar::unpack5::detail {

enum class FilterType : uint8_t { kDelta = 0, kE8 = 1, kE8E9 = 2, kArm = 3 };

struct Filter {
  FilterType type = FilterType::kDelta;
  uint32_t channels = 0;  // delta only, 1..32
  uint64_t start = 0;     // stream position of the block
  uint32_t length = 0;
};

// `file_offset` is where the block starts within its member. Delta writes
// into `scratch` (n bytes) and returns it; the others work in place.
uint8_t* ApplyFilter(const Filter& f, uint8_t* data, uint8_t* scratch, size_t n, uint32_t file_offset);

}  // namespace qv::archive::rar::unpack5::detail

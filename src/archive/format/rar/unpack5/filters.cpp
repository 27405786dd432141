#include "archive/format/rar/unpack5/filters.h"

#include "archive/binary.h"

namespace qv::archive::rar::unpack5::detail {
namespace {

// The bytes are stored channel after channel, each as differences.
void Delta(const uint8_t* src, uint8_t* dst, size_t n, uint32_t channels) {
  size_t in = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t prev = 0;
    for (size_t out = c; out < n; out += channels) {
      prev = static_cast<uint8_t>(prev - src[in++]);
      dst[out] = prev;
    }
  }
}

// The writer made the 32-bit operand after each E8 (and E9) byte absolute
// within a 16 MiB space; undo that where the operand is in the range it maps.
void X86(uint8_t* data, size_t n, uint32_t file_offset, bool jumps_too) {
  constexpr uint32_t kSpace = 0x1000000;
  for (size_t i = 0; i + 4 < n;) {
    const uint8_t op = data[i++];
    if (op != 0xE8 && !(jumps_too && op == 0xE9)) continue;
    const uint32_t here = static_cast<uint32_t>(file_offset + i) % kSpace;
    const uint32_t addr = LE32(data + i);
    if ((addr & 0x80000000u) != 0) {
      if (((addr + here) & 0x80000000u) == 0) PutLE32(data + i, addr + kSpace);
    } else if (((addr - kSpace) & 0x80000000u) != 0) {
      PutLE32(data + i, addr - here);
    }
    i += 4;
  }
}

// BL instructions: a 24-bit word offset made absolute by the writer.
void Arm(uint8_t* data, size_t n, uint32_t file_offset) {
  for (size_t i = 0; i + 3 < n; i += 4) {
    uint8_t* d = data + i;
    if (d[3] != 0xEB) continue;
    uint32_t offset = uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16);
    offset -= static_cast<uint32_t>(file_offset + i) / 4;
    d[0] = static_cast<uint8_t>(offset);
    d[1] = static_cast<uint8_t>(offset >> 8);
    d[2] = static_cast<uint8_t>(offset >> 16);
  }
}

}  // namespace

uint8_t* ApplyFilter(const Filter& f, uint8_t* data, uint8_t* scratch, size_t n, uint32_t file_offset) {
  switch (f.type) {
    case FilterType::kDelta:
      Delta(data, scratch, n, f.channels);
      return scratch;
    case FilterType::kE8:
      X86(data, n, file_offset, false);
      return data;
    case FilterType::kE8E9:
      X86(data, n, file_offset, true);
      return data;
    case FilterType::kArm:
      Arm(data, n, file_offset);
      return data;
  }
  return data;
}

}  // namespace qv::archive::rar::unpack5::detail

/*
 * Runs the RAR 2.9 filters over a buffer of decoded bytes. IdentifyProgram recognises a filter
 * program by its length and CRC-32 among six known ones. RunFilter dispatches on that kind, taking
 * the block size from register 4, the file offset from register 6 and per-filter values from
 * registers 0 and 1. The executable filters rewrite the block in place. Delta, RGB and audio read
 * the first size bytes and write their result right after them, and RunFilter reports where that
 * output lies. Each filter refuses sizes or parameters out of range, and RunFilter then reports
 * failure.
 */
#include "archive/format/rar/unpack29/filters.h"

#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "archive/binary.h"

namespace qv::archive::rar::unpack29::detail {
namespace {

// x86 CALL (and JMP) targets were made absolute by the encoder; turn them back
// into relative ones within a 16 MiB address space.
bool X86(uint8_t* data, uint32_t size, uint32_t file_offset, bool jumps) {
  if (size > kFilterMemory || size < 4) return false;
  constexpr uint32_t kAddressSpace = 0x1000000;
  // Stops 4 bytes early so every operand read stays inside the block.
  for (uint32_t pos = 0; pos < size - 4;) {
    const uint8_t op = data[pos++];
    if (op != 0xE8 && !(jumps && op == 0xE9)) continue;
    // The operand's position in the file, which is what the encoder added to the relative target.
    const uint32_t offset = pos + file_offset;
    const uint32_t addr = LE32(data + pos);
    // A negative stored value whose sum with offset is non-negative gets 16 MiB added. A value
    // below 16 MiB gets offset subtracted. Any other value stays. At offset 0x100 a stored 0x180
    // becomes 0x80.
    if (addr & 0x80000000u) {
      if (((addr + offset) & 0x80000000u) == 0) PutLE32(data + pos, addr + kAddressSpace);
    } else if ((addr - kAddressSpace) & 0x80000000u) {
      PutLE32(data + pos, addr - offset);
    }
    pos += 4;
  }
  return true;
}

// Reads count bits (from 1) at bit position pos through one little-endian 4-byte load, so (pos &
// 7) + count must stay within 32.
uint32_t GetBits(const uint8_t* data, uint32_t pos, uint32_t count) {
  const uint32_t v = LE32(data + pos / 8) >> (pos & 7);
  return v & (0xFFFFFFFFu >> (32 - count));
}
// Overwrites count bits at pos across four bytes and keeps the rest. keep masks out the field and
// shifts one byte per step, filling its top with ones.
void SetBits(uint8_t* data, uint32_t value, uint32_t pos, uint32_t count) {
  uint8_t* p = data + pos / 8;
  const uint32_t shift = pos & 7;
  uint32_t keep = ~((0xFFFFFFFFu >> (32 - count)) << shift);
  value <<= shift;
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>((p[i] & keep) | value);
    keep = (keep >> 8) | 0xFF000000u;
    value >>= 8;
  }
}

// IA-64 bundles: branch slots whose target was made absolute get their
// 20-bit bundle offset back.
bool Itanium(uint8_t* data, uint32_t size, uint32_t file_offset) {
  if (size > kFilterMemory || size < 21) return false;
  // Templates below 0x10 are skipped. The others index a mask where bit n lets slot n be examined.
  static constexpr uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  uint32_t bundle = file_offset >> 4;
  // Each 16-byte bundle is a 5-bit template followed by three 41-bit slots, and bundle counts
  // 16-byte units of the file. The 21-byte margin keeps GetBits' loads inside the block, since
  // they reach byte 18 of a bundle.
  for (uint32_t pos = 0; pos < size - 21; pos += 16, data += 16, ++bundle) {
    const int templ = (data[0] & 0x1F) - 0x10;
    if (templ < 0) continue;
    const uint8_t mask = kSlotMasks[templ];
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if ((mask & (1u << slot)) == 0) continue;
      const uint32_t start = slot * 41 + 5;
      // A slot is rewritten only when its 4-bit field at bit 37 equals 5. Its 20-bit target at bit
      // 13 then becomes relative to the current bundle.
      if (GetBits(data, start + 37, 4) != 5) continue;
      const uint32_t target = GetBits(data, start + 13, 20);
      SetBits(data, (target - bundle) & 0xFFFFF, start + 13, 20);
    }
  }
  return true;
}

// Bytes were split into channels and each stored as differences.
bool Delta(uint8_t* mem, uint32_t size, uint32_t channels) {
  // The input is size bytes, channel after channel. Channel c fills every channels-th byte of the
  // second half, starting at c. Each output is the previous output minus the stored byte, so
  // stored 0xFF, 0xFF give 1, 2.
  if (size > kFilterMemory / 2 || channels == 0 || channels > 1024) return false;
  uint32_t src = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t prev = 0;
    for (uint32_t dst = size + c; dst < 2 * size; dst += channels) {
      prev = static_cast<uint8_t>(prev - mem[src++]);
      mem[dst] = prev;
    }
  }
  return true;
}

// 24-bit pixels predicted from their left, upper and upper-left neighbours
// (Paeth), with red and blue stored relative to green.
bool Rgb(uint8_t* mem, uint32_t size, uint32_t stride, uint32_t red) {
  // stride is one row plus 3, so width bytes back is the pixel above and width+3 back is the one
  // above-left.
  if (size > kFilterMemory / 2 || size < 3 || stride < 3 || stride - 3 > size || red > 2) return false;
  const uint32_t width = stride - 3;
  const uint8_t* src = mem;
  uint8_t* dst = mem + size;
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      uint32_t predicted = prev;
      // The first row has no neighbour above, so it predicts from the left byte only.
      if (i >= width + 3) {
        const uint32_t upper = dst[i - width];
        const uint32_t upper_left = dst[i - width - 3];
        predicted = prev + upper - upper_left;
        const int pa = std::abs(static_cast<int>(predicted - prev));
        const int pb = std::abs(static_cast<int>(predicted - upper));
        const int pc = std::abs(static_cast<int>(predicted - upper_left));
        // Picks whichever neighbour lies closest to left+upper-upper_left, preferring left and
        // then upper on ties.
        if (pa <= pb && pa <= pc) {
          predicted = prev;
        } else if (pb <= pc) {
          predicted = upper;
        } else {
          predicted = upper_left;
        }
      }
      prev = static_cast<uint8_t>(predicted - *src++);
      dst[i] = static_cast<uint8_t>(prev);
    }
  }
  // Starting at byte red (0..2) of the output, the byte after each position is added back to that
  // position and to the one two after it.
  for (uint32_t i = red; i + 2 < size; i += 3) {
    const uint8_t g = dst[i + 1];
    dst[i] = static_cast<uint8_t>(dst[i] + g);
    dst[i + 2] = static_cast<uint8_t>(dst[i + 2] + g);
  }
  return true;
}

// Interleaved sound samples, each channel predicted from its last deltas with
// weights that adapt every 32 samples.
bool Audio(uint8_t* mem, uint32_t size, uint32_t channels) {
  // The predictor scheme of RAR 2.0's multimedia mode, but with three weights and no cross-channel
  // term. Each output is the prediction minus the stored byte.
  if (size > kFilterMemory / 2 || channels == 0 || channels > 128) return false;
  const uint8_t* src = mem;
  uint8_t* dst = mem + size;
  for (uint32_t c = 0; c < channels; ++c) {
    uint32_t prev_byte = 0;
    int prev_delta = 0, d1 = 0, d2 = 0, d3 = 0;
    int k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t count = 0;
    for (uint32_t i = c; i < size; i += channels, ++count) {
      d3 = d2;
      d2 = prev_delta - d1;
      d1 = prev_delta;
      uint32_t predicted = 8 * prev_byte + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3);
      predicted = (predicted >> 3) & 0xFF;
      const uint32_t cur = *src++;
      predicted -= cur;
      dst[i] = static_cast<uint8_t>(predicted);
      prev_delta = static_cast<int8_t>(static_cast<uint8_t>(predicted - prev_byte));
      prev_byte = predicted & 0xFF;
      const int d = static_cast<int8_t>(static_cast<uint8_t>(cur)) * 8;
      const int refs[3] = {d1, d2, d3};
      dif[0] += static_cast<uint32_t>(std::abs(d));
      for (int r = 0; r < 3; ++r) {
        dif[1 + 2 * r] += static_cast<uint32_t>(std::abs(d - refs[r]));
        dif[2 + 2 * r] += static_cast<uint32_t>(std::abs(d + refs[r]));
      }
      // Adapts at counts 0, 32, 64 and so on. At count 0 every sum is equal, so nothing moves.
      if ((count & 0x1F) == 0) {
        uint32_t min_dif = dif[0];
        int best = 0;
        dif[0] = 0;
        for (int j = 1; j < 7; ++j) {
          if (dif[j] < min_dif) {
            min_dif = dif[j];
            best = j;
          }
          dif[j] = 0;
        }
        int* ks[3] = {&k1, &k2, &k3};
        if (best > 0) {
          int& k = *ks[(best - 1) / 2];
          if (best % 2 == 1) {
            if (k >= -16) --k;
          } else if (k < 16) {
            ++k;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace

// A program must match both length and CRC-32; anything else is kUnknown, which RunFilter refuses.
FilterKind IdentifyProgram(std::span<const uint8_t> code) {
  struct Known {
    size_t length;
    uint32_t crc;
    FilterKind kind;
  };
  static constexpr Known kKnown[] = {
      {53, 0xAD576887, FilterKind::kE8},    {57, 0x3CD7E57E, FilterKind::kE8E9},
      {120, 0x3769893F, FilterKind::kItanium}, {29, 0x0E06077D, FilterKind::kDelta},
      {149, 0x1C2C5DC8, FilterKind::kRgb},  {216, 0xBC85E701, FilterKind::kAudio},
  };
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(code.data()), static_cast<uInt>(code.size())));
  for (const Known& k : kKnown) {
    if (k.length == code.size() && k.crc == crc) return k.kind;
  }
  return FilterKind::kUnknown;
}

bool RunFilter(const FilterRun& f, std::vector<uint8_t>& mem, size_t* out_offset, size_t* out_size) {
  // Register 4 holds the block size for every kind.
  const uint32_t size = f.regs[4];
  uint8_t* m = mem.data();
  bool ok = false;
  bool second_half = false;
  switch (f.kind) {
    case FilterKind::kE8:
      ok = X86(m, size, f.regs[6], false);
      break;
    case FilterKind::kE8E9:
      ok = X86(m, size, f.regs[6], true);
      break;
    case FilterKind::kItanium:
      ok = Itanium(m, size, f.regs[6]);
      break;
    case FilterKind::kDelta:
      ok = Delta(m, size, f.regs[0]);
      second_half = true;
      break;
    case FilterKind::kRgb:
      ok = Rgb(m, size, f.regs[0], f.regs[1]);
      second_half = true;
      break;
    case FilterKind::kAudio:
      ok = Audio(m, size, f.regs[0]);
      second_half = true;
      break;
    case FilterKind::kUnknown:
      break;
  }
  // On success the output is size bytes long, starting at size for the three second-half filters
  // and at 0 otherwise.
  if (!ok) return false;
  *out_offset = second_half ? size : 0;
  *out_size = size;
  return true;
}

}  // namespace qv::archive::rar::unpack29::detail

#include "archive/format/sevenz/coders/branch_convert.h"

#include "archive/binary.h"

namespace qv::archive::sevenz::coders::detail {
namespace {

// The top byte of a plausible near displacement: all zeros or all ones.
inline bool NearTopByte(uint8_t b) { return b == 0 || b == 0xFF; }

// For the mask of E8/E9 bytes seen among the previous three positions:
// whether a displacement may still be converted, and which of its bytes
// decides that.
constexpr bool kMaskAllowed[8] = {true, true, true, false, true, false, false, false};
constexpr unsigned kMaskByte[8] = {0, 1, 2, 2, 3, 3, 3, 3};

}  // namespace

// The encoder skips an E8/E9 whose displacement bytes overlap a recent
// opcode byte in ways that make the conversion ambiguous; the mask of recent
// opcode positions repeats its decisions.
size_t X86Converter::Convert(uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint32_t ip = ip_ + 5;
  size_t pos = 0;
  size_t prev_pos = static_cast<size_t>(0) - 1;
  uint32_t mask = prev_mask_ & 7;
  const size_t limit = size - 4;
  for (;;) {
    while (pos < limit && (data[pos] & 0xFE) != 0xE8) pos++;
    if (pos >= limit) break;
    uint8_t* p = data + pos;
    const size_t gap = pos - prev_pos;
    if (gap > 3) {
      mask = 0;
    } else {
      mask = (mask << (gap - 1)) & 7;
      if (mask != 0) {
        const uint8_t b = p[4 - kMaskByte[mask]];
        if (!kMaskAllowed[mask] || NearTopByte(b)) {
          prev_pos = pos;
          mask = ((mask << 1) & 7) | 1;
          pos++;
          continue;
        }
      }
    }
    prev_pos = pos;
    if (NearTopByte(p[4])) {
      uint32_t src = LE32(p + 1);
      uint32_t dest;
      for (;;) {
        dest = src - (ip + static_cast<uint32_t>(pos));
        if (mask == 0) break;
        const unsigned index = kMaskByte[mask] * 8;
        if (!NearTopByte(static_cast<uint8_t>(dest >> (24 - index)))) break;
        src = dest ^ ((1u << (32 - index)) - 1);
      }
      dest = (dest & 0x01FFFFFF) | ((dest >> 24) & 1 ? 0xFF000000u : 0);
      PutLE32(p + 1, dest);
      pos += 5;
    } else {
      mask = ((mask << 1) & 7) | 1;
      pos++;
    }
  }
  const size_t gap = pos - prev_pos;
  prev_mask_ = gap > 3 ? 0 : (mask << (gap - 1)) & 7;
  ip_ += static_cast<uint32_t>(pos);
  return pos;
}

size_t FixedWidthConverter::Convert(uint8_t* data, size_t size) {
  size &= ~static_cast<size_t>(3);
  for (size_t i = 0; i < size; i += 4) {
    uint8_t* p = data + i;
    const uint32_t pc = pc_ + static_cast<uint32_t>(i);
    switch (kind_) {
      case Branch::kPowerPc:
        // "bl": opcode 18 with the link bit set and the absolute bit clear.
        if ((p[0] >> 2) == 0x12 && (p[3] & 3) == 1) {
          const uint32_t src = (BE32(p) & 0x03FFFFFC);
          const uint32_t dest = src - pc;
          PutBE32(p, 0x48000000 | (dest & 0x03FFFFFC) | 1);
        }
        break;
      case Branch::kArm:
        // "bl" with the "always" condition; the offset counts words from
        // two instructions ahead.
        if (p[3] == 0xEB) {
          const uint32_t src = (LE32(p) & 0x00FFFFFF) << 2;
          const uint32_t dest = (src - (pc + 8)) >> 2;
          PutLE32(p, 0xEB000000 | (dest & 0x00FFFFFF));
        }
        break;
      case Branch::kArm64: {
        uint32_t instr = LE32(p);
        if ((instr >> 26) == 0x25) {
          // "bl": a 26-bit word offset.
          const uint32_t dest = instr - (pc >> 2);
          PutLE32(p, 0x94000000 | (dest & 0x03FFFFFF));
        } else if ((instr & 0x9F000000) == 0x90000000) {
          // "adrp": a 21-bit page offset, converted only within +-512 MiB
          // so that other data that looks like adrp is mostly left alone.
          const uint32_t src = ((instr >> 29) & 3) | ((instr >> 3) & 0x001FFFFC);
          if (((src + 0x00020000) & 0x001C0000) != 0) break;
          const uint32_t dest = src - (pc >> 12);
          instr &= 0x9000001F;
          instr |= (dest & 3) << 29;
          instr |= (dest & 0x0003FFFC) << 3;
          instr |= (0u - (dest & 0x00020000)) & 0x00E00000;
          PutLE32(p, instr);
        }
        break;
      }
      case Branch::kSparc:
        // "call" with a displacement that fits 22 bits, positive or negative.
        if ((p[0] == 0x40 && (p[1] & 0xC0) == 0x00) || (p[0] == 0x7F && (p[1] & 0xC0) == 0xC0)) {
          const uint32_t src = BE32(p) << 2;
          uint32_t dest = (src - pc) >> 2;
          dest = (((0u - ((dest >> 22) & 1)) << 22) & 0x3FFFFFFF) | (dest & 0x3FFFFF) | 0x40000000;
          PutBE32(p, dest);
        }
        break;
    }
  }
  pc_ += static_cast<uint32_t>(size);
  return size;
}

size_t DeltaConverter::Convert(uint8_t* data, size_t size) {
  // history_ is a ring of the last `distance_` output bytes; pos_ points at
  // the oldest, which is the one each new byte is added to.
  for (size_t i = 0; i < size; i++) {
    const uint8_t b = static_cast<uint8_t>(data[i] + history_[pos_]);
    data[i] = b;
    history_[pos_] = b;
    if (++pos_ == distance_) pos_ = 0;
  }
  return size;
}

}  // namespace qv::archive::sevenz::coders::detail

// Canonical prefix codes as the format builds them from code lengths: shorter
// codes first, equal lengths in symbol order, at most 15 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/format/rar/huffman/bit_reader.h"

namespace qv::archive::rar::huffman {

class Huffman {
 public:
  static constexpr int kMaxLength = 15;
  static constexpr size_t kMaxSymbols = 306;

  // False when the lengths claim more codes than fit (an incomplete code is
  // allowed; its unused codes fail to decode).
  bool Build(const uint8_t* lengths, size_t count);

  // The next symbol, or -1 for a code no symbol has.
  int Decode(BitReader& in) const {
    const uint32_t bits = in.Peek16();
    const uint16_t quick = quick_[bits >> (16 - kQuickBits)];
    if (quick != 0) {
      in.Skip(quick >> 12);
      return quick & 0x0FFF;
    }
    return DecodeSlow(in, bits);
  }

 private:
  static constexpr int kQuickBits = 10;

  int DecodeSlow(BitReader& in, uint32_t bits) const;
  int Lookup(uint32_t bits, int* length) const;

  // Per length, codes left-justified to 16 bits: the first code and the end.
  std::array<uint32_t, kMaxLength + 1> first_{};
  std::array<uint32_t, kMaxLength + 1> limit_{};
  std::array<uint16_t, kMaxLength + 1> first_index_{};
  std::array<uint16_t, kMaxSymbols> symbols_{};
  // Codes of at most kQuickBits bits by their leading bits: symbol | length << 12; 0 = longer or unused.
  std::array<uint16_t, 1u << kQuickBits> quick_{};
};

}  // namespace qv::archive::rar::huffman

/*
 * Builds canonical decoding tables from code lengths: for each length, the first and end code
 * left-justified to 16 bits and the index in symbols_ where that length's symbols begin. A
 * 1024-entry quick table then answers codes of at most 10 bits in one step, and Decode falls back
 * to Lookup, which scans the limits length by length, for longer codes and unused slots.
 */
#include "archive/format/rar/huffman/huffman.h"

namespace qv::archive::rar::huffman {

bool Huffman::Build(const uint8_t* lengths, size_t count) {
  if (count > kMaxSymbols) return false;
  std::array<uint32_t, kMaxLength + 1> per_length{};
  for (size_t i = 0; i < count; ++i) {
    if (lengths[i] > kMaxLength) return false;
    ++per_length[lengths[i]];
  }
  // Length 0 marks a symbol with no code, so it takes no code space.
  per_length[0] = 0;
  int64_t left = 1;
  uint32_t code = 0;
  uint16_t index = 0;
  for (int len = 1; len <= kMaxLength; ++len) {
    // `left` counts the codes still free at this length; e.g. lengths {1,1,1} give 2 - 3 = -1 at
    // length 1, and Build fails.
    left = left * 2 - per_length[len];
    if (left < 0) return false;
    first_[len] = code << (16 - len);
    limit_[len] = (code + per_length[len]) << (16 - len);
    first_index_[len] = index;
    index = static_cast<uint16_t>(index + per_length[len]);
    code = (code + per_length[len]) << 1;
  }
  std::array<uint16_t, kMaxLength + 1> next = first_index_;
  for (size_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) symbols_[next[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  for (uint32_t i = 0; i < quick_.size(); ++i) {
    int len = 0;
    const int sym = Lookup(i << (16 - kQuickBits), &len);
    // A real entry has a length of at least 1 in bits 12 and up, so it is never 0, and 0 can mean
    // "take the slow path".
    quick_[i] = (sym >= 0 && len <= kQuickBits) ? static_cast<uint16_t>(sym | (len << 12)) : 0;
  }
  return true;
}

int Huffman::Lookup(uint32_t bits, int* length) const {
  for (int len = 1; len <= kMaxLength; ++len) {
    if (bits < limit_[len]) {
      *length = len;
      return symbols_[first_index_[len] + ((bits - first_[len]) >> (16 - len))];
    }
  }
  return -1;
}

int Huffman::DecodeSlow(BitReader& in, uint32_t bits) const {
  int len = 0;
  const int sym = Lookup(bits, &len);
  if (sym >= 0) in.Skip(static_cast<unsigned>(len));
  return sym;
}

}  // namespace qv::archive::rar::huffman

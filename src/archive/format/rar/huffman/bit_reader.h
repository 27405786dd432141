// Bits of the packed stream, most significant first, with an absolute bit
// position so block ends can be checked exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::rar::huffman {

class BitReader {
 public:
  // Every symbol needs far fewer bytes than this; Fill keeps them readable.
  static constexpr size_t kLookahead = 64;

  // `buffer` is the caller's, kept between members so each one does not
  // allocate and clear it again.
  BitReader(io::Reader& in, std::vector<uint8_t>& buffer);

  // Makes kLookahead bytes readable from the current position; past the end
  // of the input they read as zeros (see Overrun). An input that fails ends
  // like one that ends, but the bytes it gave first are still read, so that
  // what they decode to is not lost; its error comes once they are used up.
  Error Fill() {
    if (eof_) return err_ && (bit_ >> 3) >= len_ ? err_ : Error{};
    if (len_ - (bit_ >> 3) >= kLookahead) return {};
    return Refill();
  }

  // The next 57 bits at the top of the word.
  uint64_t Peek() const {
    const uint8_t* p = buf_.data() + (bit_ >> 3);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v << (bit_ & 7);
  }
  uint32_t Peek16() const {
    const uint8_t* p = buf_.data() + (bit_ >> 3);
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (v >> (8 - (bit_ & 7))) & 0xFFFF;
  }
  // n in 1..57.
  uint64_t Read(unsigned n) {
    const uint64_t v = Peek() >> (64 - n);
    bit_ += n;
    return v;
  }
  void Skip(unsigned n) { bit_ += n; }
  void AlignToByte() { bit_ = (bit_ + 7) & ~uint64_t{7}; }

  uint64_t Position() const { return base_ * 8 + bit_; }
  // True once the input has ended and nothing at all is left to read.
  bool AtEnd() const { return eof_ && (bit_ >> 3) >= len_; }
  // True when more bits were used than the input holds.
  bool Overrun() const { return eof_ && bit_ > len_ * 8; }

 private:
  Error Refill();

  io::Reader& in_;
  std::vector<uint8_t>& buf_;
  size_t len_ = 0;     // bytes of input in buf_
  uint64_t base_ = 0;  // input offset of buf_[0]
  uint64_t bit_ = 0;   // bit offset into buf_
  bool eof_ = false;
  Error err_;  // why the input ended, when it failed
};

}  // namespace qv::archive::rar::huffman

// The LZX decoder of cabinet folders.
//
// A folder stream owns one `lzxDecoder` and one `lzxBits`. For every data
// block it appends the block's compressed bytes to `lzxBits::src` and asks
// `decodeFrame` for exactly the block's uncompressed count of bytes (one
// frame, at most 32768). Frames must come in folder order; the window, the
// repeated offsets, the code lengths and the call-translation state carry over
// from one frame to the next.
//
// Errors: an unusable window size wraps archive::ErrNotSupported; damaged data
// wraps archive::ErrCorrupt; compressed bytes that run out give
// io::ErrUnexpectedEOF unwrapped. After any error the decoder must not be
// used again.
//
// Memory: a decoder holds its window (2^bits bytes, never less than 64 KiB)
// and its tables, allocated once when it is made.
//
// Internal to the cabinet module. One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qv::archive::cab {

// The bit source of one folder: 16-bit little-endian words, most significant
// bit first. The folder stream appends to `src` and cuts it back; everything
// else belongs to the decoder.
struct lzxBits {
  std::vector<std::byte> src;  // compressed bytes received so far
  size_t pos = 0;              // next unread byte of src
  uint32_t buf = 0;            // unconsumed bits, aligned to the top
  unsigned n = 0;              // valid bits in buf

  // The next n (0 to 17) bits; io::ErrUnexpectedEOF when src runs out.
  Result<uint32_t> read(unsigned count);
  // Skips to the next 16-bit boundary (a whole word when already on one) and
  // gives back whole buffered words, so that pos is the first byte after it.
  Error alignBytes();

  // Tops the buffer up while fewer than 17 bits are held and a whole word is
  // left; false when src had too few bytes to reach `want` bits.
  bool fill(unsigned want) {
    while (n < 17 && pos + 2 <= src.size()) {
      const uint32_t word = uint32_t(src[pos]) | uint32_t(src[pos + 1]) << 8;
      buf |= word << (16 - n);
      n += 16;
      pos += 2;
    }
    return n >= want;
  }
  // The top `count` bits (1 to 16) without consuming them, zero-padded when
  // fewer are buffered.
  uint32_t peek(unsigned count) const { return buf >> (32 - count); }
  void drop(unsigned count) {
    buf = count >= 32 ? 0 : buf << count;
    n -= count;
  }
};

// One canonical Huffman table: a 10-bit lookup for short codes and a
// canonical walk for the longer ones. Incomplete code sets are accepted; a bit
// pattern no code matches fails only when it is met.
struct lzxHuff {
  static constexpr int kFastBits = 10;

  std::array<int, 17> counts{};          // codes per length; counts[0] is 0
  std::array<uint32_t, 17> firstCode{};  // canonical code of the first symbol of each length
  std::array<int, 17> firstIndex{};      // its index in symbols
  std::vector<uint16_t> symbols;         // by length, then by value
  std::array<uint16_t, 1 << kFastBits> fast{};  // symbol * 16 + length, 0 for none

  Error build(std::span<const uint8_t> lengths);
  // The next symbol from `bits`.
  Result<int> decode(lzxBits& bits) const;
};

class lzxDecoder {
 public:
  static constexpr uint32_t kMaxFrame = 32768;

  // Fills `dst` with the next dst.size() bytes of the folder, decoding from
  // the blocks already appended to `bits`.
  Error decodeFrame(lzxBits& bits, std::span<std::byte> dst);

  uint32_t winSize() const { return winSize_; }
  int slots() const { return slots_; }
  uint64_t produced() const { return produced_; }
  uint64_t delivered() const { return delivered_; }

 private:
  friend Result<std::unique_ptr<lzxDecoder>> newLZXDecoder(int window_bits);
  explicit lzxDecoder(int window_bits);

  Error readHeader(lzxBits& bits);
  Error readBlockHeader(lzxBits& bits);
  Error readLengths(lzxBits& bits, std::span<uint8_t> lens, size_t first, size_t last);
  Error decodeSymbols(lzxBits& bits, uint64_t limit);
  Error copyMatch(uint32_t offset, uint32_t length);
  void writeLiteral(uint8_t b) {
    win_.get()[pos_] = b;
    pos_ = (pos_ + 1) & mask_;
    produced_++;
  }
  void undoE8(std::span<std::byte> dst, uint32_t start) const;

  struct freeDeleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  // The window buffer is at least 64 KiB even for a 32 KiB window, so that a
  // match running past the end of a full-size frame never overwrites that
  // frame's first bytes before they are handed out. It comes zeroed from
  // calloc, so the pages a small folder never reaches are never touched.
  std::unique_ptr<uint8_t, freeDeleter> win_;
  uint32_t winSize_;  // 2^bits: the largest offset a match may use
  uint32_t mask_;     // the buffer's size - 1
  uint32_t pos_ = 0;
  int slots_;
  uint32_t r0_ = 1, r1_ = 1, r2_ = 1;
  std::vector<uint8_t> mainLen_;
  std::array<uint8_t, 249> lengthLen_{};
  std::array<uint8_t, 8> alignLen_{};
  std::array<uint8_t, 20> preLen_{};
  lzxHuff mainTree_, lengthTree_, alignTree_, preTree_;
  bool headerRead_ = false;
  uint32_t intelSize_ = 0;
  uint64_t frames_ = 0;
  uint64_t produced_ = 0;
  uint64_t delivered_ = 0;
  int blockType_ = 0;
  uint64_t blockEnd_ = 0;
  bool blockOddLen_ = false;
};

// A decoder for a window of 2^window_bits bytes; bits 15 to 21 only, others
// wrap archive::ErrNotSupported.
Result<std::unique_ptr<lzxDecoder>> newLZXDecoder(int window_bits);

// The fixed tables of the format, exposed for tests.
namespace lzxTables {
// Position slots for window bits 15 to 21; 0 for any other size.
int positionSlots(int window_bits);
extern const std::array<uint8_t, 51> extraBits;
extern const std::array<uint32_t, 51> positionBase;
}  // namespace lzxTables

}  // namespace qv::archive::cab

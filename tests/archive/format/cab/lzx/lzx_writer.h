// A test-only LZX stream writer: the encoder side of the format, written
// out by hand so that tests can craft exact streams (chosen code lengths,
// every block type, repeated offsets, frame padding) and know the bytes they
// encode. It makes no attempt to compress.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/cab/lzx/lzx.h"

namespace qv::archive::cab::testing {

// Canonical codes for a list of code lengths, assigned as the decoder
// expects: by length, then by symbol value.
struct Codes {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> code;

  explicit Codes(std::vector<uint8_t> lens = {}) : lengths(std::move(lens)), code(lengths.size()) {
    uint32_t next = 0;
    for (int len = 1; len <= 16; len++) {
      for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] == len) code[s] = next++;
      }
      next <<= 1;
    }
  }
};

// Every symbol of `count` with the same length: the code of symbol s is s.
inline std::vector<uint8_t> FlatLengths(size_t count, uint8_t len) { return std::vector<uint8_t>(count, len); }

// One pretree operation for hand-written length lists.
struct PreOp {
  int sym;         // 0 to 19
  int extra = 0;   // the run bits of 17, 18 and 19
  int second = 0;  // the symbol after a 19
};

class LzxWriter {
 public:
  explicit LzxWriter(int windowBits)
      : slots_(lzxTables::positionSlots(windowBits)), mainPrev_(size_t(256 + 8 * slots_)), lengthPrev_(249) {}

  size_t MainSymbols() const { return mainPrev_.size(); }
  uint64_t BitCount() const { return bits_; }

  // Bits, most significant first, into 16-bit little-endian words.
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) {
      word_ = uint16_t(word_ << 1 | ((value >> i) & 1));
      bits_++;
      if (bits_ % 16 == 0) {
        out_.push_back(std::byte(word_ & 0xFF));
        out_.push_back(std::byte(word_ >> 8));
        word_ = 0;
      }
    }
  }
  // Pads with zero bits up to the next 16-bit word (as after every frame).
  void FrameEnd() {
    while (bits_ % 16 != 0) Bits(0, 1);
  }
  void Bytes(const std::string& s) {
    for (char c : s) out_.push_back(std::byte(c));
  }
  void Le32(uint32_t v) {
    for (int k = 0; k < 4; k++) out_.push_back(std::byte(v >> (8 * k)));
  }

  // The call-translation header: none, or a size.
  void NoTranslation() { Bits(0, 1); }
  void Translation(uint32_t size) {
    Bits(1, 1);
    Bits(size >> 16, 16);
    Bits(size & 0xFFFF, 16);
  }

  void BlockHead(int type, uint32_t size) {
    Bits(uint32_t(type), 3);
    Bits(size >> 8, 16);
    Bits(size & 0xFF, 8);
  }

  // A verbatim (or, with align lengths, aligned) block header whose trees
  // are sent as per-position changes from the previous lengths.
  void Verbatim(uint32_t size, const std::vector<uint8_t>& main, const std::vector<uint8_t>& length) {
    BlockHead(1, size);
    aligned_ = false;
    Trees(main, length);
  }
  void Aligned(uint32_t size, const std::vector<uint8_t>& align, const std::vector<uint8_t>& main,
               const std::vector<uint8_t>& length) {
    BlockHead(2, size);
    for (uint8_t a : align) Bits(a, 3);
    align_ = Codes(align);
    aligned_ = true;
    Trees(main, length);
  }
  void Trees(const std::vector<uint8_t>& main, const std::vector<uint8_t>& length) {
    Changes(mainPrev_, main, 0, 256);
    Changes(mainPrev_, main, 256, mainPrev_.size());
    Changes(lengthPrev_, length, 0, 249);
    mainPrev_ = main;
    lengthPrev_ = length;
    main_ = Codes(main);
    length_ = Codes(length);
  }
  // A pretree of twenty 5-bit codes (so symbol s is written as s) followed
  // by the given operations; the caller keeps track of the lengths they make.
  void PretreeOps(const std::vector<PreOp>& ops) {
    for (int i = 0; i < 20; i++) Bits(5, 4);
    for (const PreOp& op : ops) {
      Bits(uint32_t(op.sym), 5);
      if (op.sym == 17) Bits(uint32_t(op.extra), 4);
      if (op.sym == 18) Bits(uint32_t(op.extra), 5);
      if (op.sym == 19) {
        Bits(uint32_t(op.extra), 1);
        Bits(uint32_t(op.second), 5);
      }
    }
  }
  // Makes later symbols use these trees (after a hand-written header).
  void UseTrees(const std::vector<uint8_t>& main, const std::vector<uint8_t>& length) {
    mainPrev_ = main;
    lengthPrev_ = length;
    main_ = Codes(main);
    length_ = Codes(length);
  }

  // An uncompressed block header: alignment, then the three offsets; the
  // caller adds the data with Bytes and, for an odd size, Filler.
  void Uncompressed(uint32_t size, uint32_t r0, uint32_t r1, uint32_t r2) {
    BlockHead(3, size);
    if (bits_ % 16 == 0) Bits(0, 16);
    FrameEnd();
    Le32(r0);
    Le32(r1);
    Le32(r2);
  }
  void Filler() { out_.push_back(std::byte{0x55}); }

  void Main(uint32_t sym) { Bits(main_.code.at(sym), main_.lengths.at(sym)); }
  void Literal(uint8_t b) { Main(b); }
  void Literals(const std::string& s) {
    for (char c : s) Literal(uint8_t(c));
  }
  // A match through repeated offset 0, 1 or 2.
  void Repeat(int slot, uint32_t length) { MatchHead(uint32_t(slot), length); }
  // A match with an explicit offset (slot 3 and above).
  void Match(uint32_t offset, uint32_t length) {
    const uint32_t formatted = offset + 2;
    uint32_t slot = 3;
    while (slot + 1 < 51 && lzxTables::positionBase[slot + 1] <= formatted) slot++;
    const uint32_t v = formatted - lzxTables::positionBase[slot];
    const int e = lzxTables::extraBits[slot];
    MatchHead(slot, length);
    if (aligned_ && e >= 3) {
      Bits(v >> 3, e - 3);
      Bits(align_.code.at(v & 7), align_.lengths.at(v & 7));
    } else {
      Bits(v, e);
    }
  }

  // The bytes so far; the partial word is left out.
  const std::vector<std::byte>& Out() const { return out_; }

 private:
  void MatchHead(uint32_t slot, uint32_t length) {
    const uint32_t header = std::min<uint32_t>(length - 2, 7);
    Main(256 + slot * 8 + header);
    if (header == 7) Bits(length_.code.at(length - 9), length_.lengths.at(length - 9));
  }
  void Changes(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& next, size_t first, size_t last) {
    for (int i = 0; i < 20; i++) Bits(5, 4);
    for (size_t i = first; i < last; i++) Bits(uint32_t((prev[i] + 17 - next[i]) % 17), 5);
  }

  int slots_;
  std::vector<uint8_t> mainPrev_, lengthPrev_;
  Codes main_, length_, align_;
  bool aligned_ = false;
  std::vector<std::byte> out_;
  uint16_t word_ = 0;
  uint64_t bits_ = 0;
};

}  // namespace qv::archive::cab::testing

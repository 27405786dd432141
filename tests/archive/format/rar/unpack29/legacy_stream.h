// Writes RAR 2.0 and 2.9 packed streams symbol by symbol for the decoders'
// tests. Every table is sent with one code length per alphabet, so each
// symbol is its own number in a fixed number of bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/io.h"

namespace qv::archive::rar::legacy_testing {

class BitWriter {
 public:
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      cur_ = static_cast<uint8_t>((cur_ << 1) | ((value >> i) & 1));
      if (++fill_ == 8) {
        out_ += static_cast<char>(cur_);
        cur_ = 0;
        fill_ = 0;
      }
    }
  }
  void Align() {
    if (fill_ != 0) Put(0, 8 - fill_);
  }
  std::string Take() {
    Align();
    return std::move(out_);
  }

 private:
  std::string out_;
  uint8_t cur_ = 0;
  unsigned fill_ = 0;
};

// Length slots shared by both versions: the slot and its extra bits for a
// length offset (length - the version's minimum).
inline void LengthSlot(uint32_t offset, unsigned* slot, uint32_t* extra, unsigned* bits) {
  static constexpr uint8_t kBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                        24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static constexpr uint8_t kBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                        2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  unsigned s = 27;
  while (kBase[s] > offset) --s;
  *slot = s;
  *extra = offset - kBase[s];
  *bits = kBits[s];
}

inline void DistanceSlot(uint32_t offset, unsigned* slot, uint32_t* extra, unsigned* bits) {
  uint32_t base = 0;
  unsigned s = 0;
  auto width = [](unsigned k) -> unsigned {
    if (k < 4) return 0;
    if (k < 34) return (k - 4) / 2 + 1;
    if (k < 48) return 16;
    return 18;
  };
  while (s + 1 < 60 && base + (uint32_t{1} << width(s)) <= offset) {
    base += uint32_t{1} << width(s);
    ++s;
  }
  *slot = s;
  *extra = offset - base;
  *bits = width(s);
}

// RAR 2.9 LZ: main symbols in 9 bits, distances in 6, low distances and
// repeat lengths in 5.
class Stream29 {
 public:
  void Tables(bool keep_old = false) {
    w_.Align();
    w_.Put(0, 1);  // LZ
    w_.Put(keep_old ? 1 : 0, 1);
    for (int i = 0; i < 20; ++i) w_.Put(5, 4);  // every level symbol 5 bits
    auto lengths = [&](int count, unsigned len) {
      for (int i = 0; i < count; ++i) w_.Put(keep_old ? 0 : len, 5);  // level symbol = the length (or no change)
    };
    lengths(299, 9);
    lengths(60, 6);
    lengths(17, 5);
    lengths(28, 5);
  }
  void Literal(uint8_t b) { w_.Put(b, 9); }
  void Literals(const std::string& s) {
    for (char c : s) Literal(static_cast<uint8_t>(c));
  }
  // A match with a new distance; the length is the decoded one.
  void Match(uint32_t length, uint32_t distance) {
    uint32_t base_len = length - 3;
    if (distance >= 0x2000) --base_len;
    if (distance >= 0x40000) --base_len;
    unsigned ls, lb, ds, db;
    uint32_t le, de;
    LengthSlot(base_len, &ls, &le, &lb);
    DistanceSlot(distance - 1, &ds, &de, &db);
    w_.Put(271 + ls, 9);
    if (lb) w_.Put(le, lb);
    w_.Put(ds, 6);
    if (db == 0) return;
    if (ds > 9) {
      if (db > 4) w_.Put(de >> 4, db - 4);
      w_.Put(de & 15, 5);  // low distance symbol
    } else {
      w_.Put(de, db);
    }
  }
  void Repeat(unsigned which, uint32_t length) {
    unsigned ls, lb;
    uint32_t le;
    LengthSlot(length - 2, &ls, &le, &lb);
    w_.Put(259 + which, 9);
    w_.Put(ls, 5);
    if (lb) w_.Put(le, lb);
  }
  void RepeatLast() { w_.Put(258, 9); }
  void Short(uint32_t distance) {
    static constexpr uint8_t kBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static constexpr uint8_t kBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    unsigned s = 7;
    while (kBase[s] > distance - 1) --s;
    w_.Put(263 + s, 9);
    w_.Put(distance - 1 - kBase[s], kBits[s]);
  }
  // A filter record: its flag bits (the low three are set here from the
  // body's size) and the bytes after it.
  void Filter(uint8_t flags, const std::vector<uint8_t>& body) {
    w_.Put(257, 9);
    const size_t n = body.size();
    if (n <= 6) {
      w_.Put((flags & ~7u) | static_cast<uint32_t>(n - 1), 8);
    } else if (n < 263) {
      w_.Put((flags & ~7u) | 6u, 8);
      w_.Put(static_cast<uint32_t>(n - 7), 8);
    } else {
      w_.Put((flags & ~7u) | 7u, 8);
      w_.Put(static_cast<uint32_t>(n), 16);
    }
    for (uint8_t b : body) w_.Put(b, 8);
  }
  void EndOfFile(bool new_table = false) {
    w_.Put(256, 9);
    w_.Put(0, 1);
    w_.Put(new_table ? 1 : 0, 1);
  }
  void NewBlock() {
    w_.Put(256, 9);
    w_.Put(1, 1);
  }
  BitWriter& bits() { return w_; }
  std::string Take() { return w_.Take(); }

 private:
  BitWriter w_;
};

// RAR 2.0: main symbols in 9 bits, distances in 6, repeat lengths in 5; audio
// deltas in 9 bits per channel.
class Stream20 {
 public:
  void Tables(bool keep_old = false) {
    w_.Put(0, 1);
    w_.Put(keep_old ? 1 : 0, 1);
    for (int i = 0; i < 19; ++i) w_.Put(5, 4);
    auto lengths = [&](int count, unsigned len) {
      for (int i = 0; i < count; ++i) w_.Put(keep_old ? 0 : len, 5);
    };
    lengths(298, 9);
    lengths(48, 6);
    lengths(28, 5);
  }
  void AudioTables(int channels) {
    w_.Put(1, 1);
    w_.Put(0, 1);
    w_.Put(static_cast<uint32_t>(channels - 1), 2);
    for (int i = 0; i < 19; ++i) w_.Put(5, 4);
    for (int i = 0; i < 257 * channels; ++i) w_.Put(9, 5);
  }
  void Literal(uint8_t b) { w_.Put(b, 9); }
  void Literals(const std::string& s) {
    for (char c : s) Literal(static_cast<uint8_t>(c));
  }
  void Match(uint32_t length, uint32_t distance) {
    uint32_t base_len = length - 3;
    if (distance >= 0x2000) --base_len;
    if (distance >= 0x40000) --base_len;
    unsigned ls, lb, ds, db;
    uint32_t le, de;
    LengthSlot(base_len, &ls, &le, &lb);
    DistanceSlot(distance - 1, &ds, &de, &db);
    w_.Put(270 + ls, 9);
    if (lb) w_.Put(le, lb);
    w_.Put(ds, 6);
    if (db) w_.Put(de, db);
  }
  void RepeatLast() { w_.Put(256, 9); }
  void NewTables() { w_.Put(269, 9); }
  void AudioDelta(uint8_t d) { w_.Put(d, 9); }
  void AudioNewTables() { w_.Put(256, 9); }
  std::string Take() { return w_.Take(); }

 private:
  BitWriter w_;
};

// Hands out its bytes in pieces of at most `chunk`.
class ChunkReader final : public io::Reader {
 public:
  ChunkReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (pos_ >= data_.size()) return {0, io::ErrEOF};
    size_t n = std::min({p.size(), chunk_, data_.size() - pos_});
    std::memcpy(p.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace qv::archive::rar::legacy_testing

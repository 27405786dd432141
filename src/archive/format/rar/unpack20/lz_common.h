// What the RAR 2.0 and RAR 2.9 LZ decoders share: the length and distance
// slots, the sliding window, and the error values the method dispatch maps
// onto its failure kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/format/rar/huffman/bit_reader.h"
#include "base/error.h"

namespace qv::archive::rar::unpack20 {

// The packed data ended before the member's content did. Wraps
// archive::ErrCorrupt.
extern const Error ErrShortInput;

// The `size` of a member whose header records none: its data then ends with
// its packed bytes (or the end-of-file mark).
inline constexpr uint64_t kUnknownSize = UINT64_MAX;

namespace detail {

using huffman::BitReader;

// Length slots: base and extra bits.
inline constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Short distances of the two-byte matches.
inline constexpr uint8_t kShortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortDistanceBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: four of 0 extra bits, two each of 1..15, fourteen of 16 and
// twelve of 18 bits, reaching 4 MiB. RAR 2.0 uses the first 48 (1 MiB).
struct DistanceSlots {
  uint32_t base[60];
  uint8_t bits[60];
  constexpr DistanceSlots() : base{}, bits{} {
    uint32_t next = 0;
    int slot = 0;
    auto add = [&](int count, uint8_t nbits) {
      for (int i = 0; i < count; ++i, ++slot) {
        base[slot] = next;
        bits[slot] = nbits;
        next += uint32_t{1} << nbits;
      }
    };
    add(4, 0);
    for (uint8_t b = 1; b <= 15; ++b) add(2, b);
    add(14, 16);
    add(12, 18);
  }
};
inline constexpr DistanceSlots kDistance{};

// The sliding window over an absolute position in the stream, so a solid run
// longer than the window keeps exact offsets. It starts small and doubles
// while the stream has not yet filled it (nothing has wrapped, so every byte
// keeps its place), up to its full size.
class Window {
 public:
  static constexpr size_t kInitial = 64 * 1024;

  explicit Window(size_t max_size) : max_(max_size) { Resize(max_size < kInitial ? max_size : kInitial); }

  size_t Size() const { return max_; }
  uint64_t Pos() const { return pos_; }
  void Reset() { pos_ = 0; }

  void Put(uint8_t b) {
    if (pos_ >= buf_.size() && buf_.size() < max_) Grow(1);
    buf_[pos_++ & mask_] = b;
  }

  // False for a distance reaching before the stream's start or past the
  // window; nothing is copied then.
  bool Copy(uint64_t distance, uint32_t length) {
    if (distance == 0 || distance > pos_ || distance > max_) return false;
    if (pos_ + length > buf_.size() && buf_.size() < max_) Grow(length);
    size_t src = static_cast<size_t>((pos_ - distance) & mask_);
    size_t dst = static_cast<size_t>(pos_ & mask_);
    uint8_t* w = buf_.data();
    if (distance >= length && src + length <= buf_.size() && dst + length <= buf_.size()) {
      std::memcpy(w + dst, w + src, length);
    } else {
      for (uint32_t i = 0; i < length; ++i) {
        w[dst] = w[src];
        dst = (dst + 1) & mask_;
        src = (src + 1) & mask_;
      }
    }
    pos_ += length;
    return true;
  }

  // Copies [from, from+n) out; the caller keeps it within the last Size() bytes.
  void Read(uint64_t from, size_t n, uint8_t* dst) const {
    size_t at = static_cast<size_t>(from & mask_);
    const size_t first = n < buf_.size() - at ? n : buf_.size() - at;
    std::memcpy(dst, buf_.data() + at, first);
    std::memcpy(dst + first, buf_.data(), n - first);
  }
  // The contiguous run starting at `from` (up to n bytes, stopping at the
  // buffer's end).
  const uint8_t* Span(uint64_t from, size_t n, size_t* got) const {
    const size_t at = static_cast<size_t>(from & mask_);
    *got = n < buf_.size() - at ? n : buf_.size() - at;
    return buf_.data() + at;
  }

 private:
  // A new buffer with the old bytes at their places (not vector::resize,
  // which GCC 12 misjudges when inlined from an empty vector).
  void Resize(size_t size) {
    std::vector<uint8_t> bigger(size, 0);
    if (!buf_.empty()) std::memcpy(bigger.data(), buf_.data(), buf_.size());
    buf_.swap(bigger);
    mask_ = size - 1;
  }
  void Grow(size_t need) {
    size_t size = buf_.size();
    while (size < max_ && pos_ + need > size) size *= 2;
    Resize(size < max_ ? size : max_);
  }

  std::vector<uint8_t> buf_;
  size_t max_;
  size_t mask_ = 0;
  uint64_t pos_ = 0;
};

// Sends everything written to `out` up to the member's size and counts what
// the member produced beyond it, which is dropped as the format's writers do.
class MemberOutput {
 public:
  MemberOutput(io::Writer& out, uint64_t size) : out_(out), left_(size) {}
  Error Write(const uint8_t* p, size_t n);
  // Writes the window's bytes from *from up to `upto`, moving *from along;
  // the caller keeps them within the window's last Size() bytes.
  Error WriteWindow(const Window& w, uint64_t* from, uint64_t upto);
  uint64_t Left() const { return left_; }

 private:
  io::Writer& out_;
  uint64_t left_;
};

}  // namespace detail
}  // namespace qv::archive::rar::unpack20

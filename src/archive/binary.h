// Little-endian fields of archive records, and overflow-safe arithmetic on
// the numbers read from them.
//
// `LE16`/`LE32`/`LE64` (and `BE32`) read, `PutLE32`/`PutBE32` write, at a
// position the caller has already checked.
// `LECursor` walks a byte range and answers "not enough bytes" instead of
// reading past its end, for variable-length areas (extra fields, attribute
// lists). `CheckedAdd`/`CheckedSub` and `FitsInt64` keep every sum of
// untrusted offsets and lengths from wrapping.
//
// Header-only; everything here is pure and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qv::archive {

inline uint16_t LE16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline uint32_t LE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

inline uint64_t LE64(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint64_t>(LE32(b)) | static_cast<uint64_t>(LE32(b + 4)) << 32;
}

inline uint32_t BE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         static_cast<uint32_t>(b[3]);
}

inline void PutLE32(void* p, uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void PutBE32(void* p, uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Reads fields one after another from a byte range it does not own.
class LECursor {
 public:
  explicit LECursor(std::string_view b) : b_(b) {}

  size_t Remaining() const { return b_.size() - pos_; }
  bool Has(size_t n) const { return Remaining() >= n; }
  // Each reader takes the field only when all of its bytes are there.
  std::optional<uint8_t> U8() { return Take<uint8_t>(1, [](const char* p) { return static_cast<uint8_t>(*p); }); }
  std::optional<uint16_t> U16() { return Take<uint16_t>(2, [](const char* p) { return LE16(p); }); }
  std::optional<uint32_t> U32() { return Take<uint32_t>(4, [](const char* p) { return LE32(p); }); }
  std::optional<uint64_t> U64() { return Take<uint64_t>(8, [](const char* p) { return LE64(p); }); }
  // The next n bytes; nullopt (and no movement) when fewer remain.
  std::optional<std::string_view> Bytes(size_t n) {
    if (!Has(n)) return std::nullopt;
    std::string_view out = b_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  bool Skip(size_t n) { return Bytes(n).has_value(); }

 private:
  template <class T, class F>
  std::optional<T> Take(size_t n, F read) {
    if (!Has(n)) return std::nullopt;
    const T v = read(b_.data() + pos_);
    pos_ += n;
    return v;
  }

  std::string_view b_;
  size_t pos_ = 0;
};

// a + b, or nullopt when the sum does not fit.
inline std::optional<int64_t> CheckedAdd(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a - b, or nullopt when the difference does not fit.
inline std::optional<int64_t> CheckedSub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// An unsigned field as a signed 64-bit number; nullopt from 2^63 on.
inline std::optional<int64_t> FitsInt64(uint64_t v) {
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

// True when [off, off + n) lies inside [0, size); all three non-negative
// values checked without overflow.
inline bool InRange(int64_t off, int64_t n, int64_t size) {
  return off >= 0 && n >= 0 && off <= size && n <= size - off;
}

}  // namespace qv::archive

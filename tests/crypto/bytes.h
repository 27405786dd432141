// Byte helpers for the crypto tests: published vectors are written in hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::crypto::testing {

// Spaces are dropped before decoding, so vectors can be written in groups. A non-hex character or
// an odd digit count aborts the test binary.
inline std::vector<std::byte> Hex(std::string_view h) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();  // a typo in a vector
  };
  std::vector<std::byte> out;
  std::string digits;
  for (char c : h) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) std::abort();
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Two digits make one byte, high digit first: "a5" gives 10 * 16 + 5 = 165.
    out.push_back(static_cast<std::byte>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
  }
  return out;
}

// Lowercase digits, high nibble first, matching the case of the published vectors so hex strings
// compare directly.
inline std::string ToHex(std::span<const std::byte> b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::byte x : b) {
    s += kDigits[std::to_integer<int>(x) >> 4];
    s += kDigits[std::to_integer<int>(x) & 15];
  }
  return s;
}

// Copies the characters as bytes, with no terminator.
inline std::vector<std::byte> Text(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

inline std::vector<std::byte> Repeat(uint8_t b, size_t n) { return std::vector<std::byte>(n, std::byte{b}); }

// 0x01, 0x02, ... n
inline std::vector<std::byte> Counting(uint8_t first, size_t n) {
  std::vector<std::byte> out(n);
  // first + i wraps modulo 256 when cast to std::byte, so Counting(0xFE, 3) gives fe ff 00.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(first + i);
  return out;
}

}  // namespace qv::crypto::testing

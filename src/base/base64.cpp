/*
 * Packs bytes into a bit accumulator and emits six bits at a time, zero-filling the last partial
 * group with no '=' padding.
 */
#include "base/base64.h"

#include <cstdint>

namespace qv {

std::string EncodeBase64URL(std::span<const std::byte> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (std::byte b : bytes) {
    acc = (acc << 8) | std::to_integer<uint32_t>(b);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  // Two bytes give 16 bits: two characters, plus 4 leftover bits shifted left by 2 into a third.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

}  // namespace qv

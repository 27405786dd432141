#include "base/random.h"

#include <cstdint>
#include <cstdlib>

namespace qv {

std::string RandomToken(size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes(n, '\0');
  // Without random bytes a unique name cannot be promised; this cannot fail
  // on any supported system, so stop rather than hand out a guessable name.
  if (RandomBytes(std::as_writable_bytes(std::span(bytes)))) std::abort();
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

}  // namespace qv

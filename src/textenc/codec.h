// The table-driven codec of one legacy code page (cp949, shift_jis,
// gb18030, big5, cp1252), the same on every platform.
//
// Decoding never fails: each byte sequence that is not a character of the
// page becomes one U+FFFD. A lead byte followed by a byte that cannot
// continue it costs one U+FFFD for the lead alone when the follower is ASCII
// (which is then read as itself), else for both; a complete GB18030
// four-byte form that maps to nothing costs one U+FFFD.
//
// Encoding is the exact inverse of decoding (one chosen sequence per
// character where a page has duplicates); there are no best-fit
// substitutes, so every encoded name decodes back to the same text.
//
// Thread safety: a Codec is immutable except for its inverse table, which
// the first Encode builds under a once-guard; any thread may call any method.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "textenc/tables.h"

namespace qv::textenc::detail {

class Codec {
 public:
  explicit Codec(const PageTables& tables) noexcept : t_(tables) {}
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  std::string Decode(std::string_view raw) const;
  // Fails at the first character the page cannot represent, and at a byte
  // of the text that is not valid UTF-8 (it stands for no character).
  qv::Result<std::string> Encode(std::string_view text) const;

 private:
  // Code point -> bytes: 0 none, below 0x100 one byte, else lead << 8 | trail.
  using Block = std::array<uint16_t, 256>;
  void BuildInverse() const;
  uint16_t Lookup(char32_t cp) const;
  char32_t FourByte(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) const;
  bool AppendFourByte(std::string& out, char32_t cp) const;

  const PageTables& t_;
  mutable std::once_flag once_;
  mutable std::array<std::unique_ptr<Block>, 256> inverse_;
};

const Codec& Cp949Codec();
const Codec& ShiftJisCodec();
const Codec& Gb18030Codec();
const Codec& Big5Codec();
const Codec& Cp1252Codec();

}  // namespace qv::textenc::detail

// The module's private pieces, shared by its files and its tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textenc/textenc.h"

namespace qv::textenc::detail {

// The registry's identifiers in registry order.
std::span<const std::string_view> RegistryIDs();

struct Utf8Check {
  bool valid = false;         // the whole input is well-formed UTF-8
  bool hasMultibyte = false;  // valid, with at least one byte >= 0x80
};
Utf8Check ValidUTF8(std::string_view raw);

// Character-class counts of one decoded text; each code point counts in
// `total` and in at most one class.
struct Stats {
  int64_t total = 0, ascii = 0, hangul = 0, compatJamo = 0, conjJamo = 0, kana = 0, han = 0, cjkPunct = 0,
          latin1Sym = 0, latin1Ltr = 0, rare = 0, replacement = 0;
};
Stats Analyze(std::string_view text);

struct Scored {
  double score = 0;  // not clamped
  std::string reason;
};
// How plausible `text` looks as a decoding with `id`.
Scored ScoreText(std::string_view text, std::string_view id, const Hint& h);

double Clamp01(double v);

// confidence for a best and a second score (second < 0 when there is none).
double Confidence(double best, double second);

// The registry identifier for a Windows code page number, or "".
std::string_view EncodingForCodePage(uint32_t cp);
// The code page number for a POSIX locale's character set name (as
// nl_langinfo(CODESET) gives it), or 0 when none of the registry fits.
uint32_t CodePageForCharset(std::string_view charset);
// The operating system's active ANSI code page, 0 when unknown
// (locale_posix.cpp / locale_win32.cpp).
uint32_t ActiveCodePage();

}  // namespace qv::textenc::detail

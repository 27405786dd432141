/*
 * Implements UTF-8 decoding and encoding on one rule: an invalid byte yields U+FFFD and advances
 * one byte. Validation, counting, repair, trimming, case mapping and UTF-16 conversion all walk
 * text through DecodeRune and write through AppendRune, so they agree on where each code point
 * starts. Case mapping passes ASCII bytes through a byte function and sends only other code points
 * to utf8proc's simple mappings.
 */
#include "base/utf.h"

#include <algorithm>
#include <cstdint>

#include <utf8proc.h>

namespace qv::utf {

namespace {

bool IsSurrogate(char32_t r) { return r >= 0xD800 && r <= 0xDFFF; }

}  // namespace

Decoded DecodeRune(std::string_view s) noexcept {
  if (s.empty()) return {kReplacement, 0};
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  size_t need;
  char32_t r;
  char32_t min;
  // The lead byte fixes the length and the smallest value that length may hold; 0xC0, 0xC1 and
  // 0xF5..0xFF start nothing, since they could only give overlong forms or values past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  // A sequence cut short by the end of s consumes only its lead byte, so the bytes after it are
  // decoded on their own.
  if (s.size() < need) return {kReplacement, 1};
  for (size_t i = 1; i < need; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // Example: E0 80 80 builds 0, below min 0x800, so the overlong form is rejected; ED A0 80 builds
  // 0xD800, a surrogate, and is rejected too.
  if (r < min || r > kMaxRune || IsSurrogate(r)) return {kReplacement, 1};
  return {r, need};
}

bool Valid(std::string_view s) noexcept {
  while (!s.empty()) {
    const Decoded d = DecodeRune(s);
    // A genuine U+FFFD takes three bytes, so size 1 tells an invalid byte apart from the character
    // itself.
    if (d.rune == kReplacement && d.size == 1) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > kMaxRune || IsSurrogate(r)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // Example: U+00E9 gives 0xC0|0x03 = C3 and 0x80|0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) noexcept {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Decoded d = DecodeRune(s);
    if (d.rune == kReplacement && d.size == 1) {
      AppendRune(out, kReplacement);
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Decoded d = DecodeRune(s);
    s.remove_prefix(d.size);
    // DecodeRune never yields a surrogate, so runes below 0x10000 fit one unit; U+1F600 gives v =
    // 0xF600, then D83D and DE00.
    if (d.rune >= 0x10000) {
      const char32_t v = d.rune - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.rune));
    }
  }
  return out;
}

std::string FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t r = s[i];
    // Only a high surrogate followed by a low one pairs; a high one at the end or before anything
    // else is passed on alone.
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      r = 0x10000 + ((r - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendRune(out, r);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

#ifdef _WIN32
std::wstring ToWide(std::string_view s) {
  const std::u16string u = ToUtf16(s);
  // Each char16_t widens into a wchar_t unchanged, which is 16 bits on Windows.
  return std::wstring(u.begin(), u.end());
}

std::string FromWide(std::wstring_view s) {
  return FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}
#endif

bool IsSpace(char32_t r) noexcept {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) noexcept {
  while (!s.empty()) {
    const Decoded d = DecodeRune(s);
    // An invalid byte decodes as U+FFFD and ends the trim instead of being tested as space.
    if (d.rune == kReplacement || !IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // Find the start of the last code point: at most four bytes back.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Decoded d = DecodeRune(s.substr(start));
    // When the decoded sequence does not reach the end, the tail is a stray continuation byte or a
    // cut sequence, which counts as invalid and stops the trim.
    if (d.size != s.size() - start || d.rune == kReplacement || !IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool IsAscii(std::string_view s) noexcept {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

namespace {

// A simple case mapping with its ASCII part spelled out: names and paths are
// mostly ASCII, and these run for every entry of large archives, so the
// common byte skips utf8proc's tables.
std::string MapCase(std::string_view s, char (*ascii)(char), utf8proc_int32_t (*rune)(utf8proc_int32_t)) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      out.push_back(ascii(s[0]));
      s.remove_prefix(1);
      continue;
    }
    const Decoded d = DecodeRune(s);
    // Invalid bytes, and a real U+FFFD, are copied as they stand.
    if (d.rune == kReplacement) {
      out.append(s.substr(0, d.size));
    } else {
      AppendRune(out, static_cast<char32_t>(rune(static_cast<utf8proc_int32_t>(d.rune))));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ToLower(std::string_view s) {
  return MapCase(s, [](char c) { return AsciiLower(c); }, utf8proc_tolower);
}

std::string ToUpper(std::string_view s) { return MapCase(s, AsciiUpper, utf8proc_toupper); }

}  // namespace qv::utf

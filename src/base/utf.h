// UTF-8 and UTF-16 helpers. Text is UTF-8 in std::string everywhere; UTF-16
// appears only at Win32 calls.
//
// Decoding follows one rule everywhere: each byte that does not start a valid,
// shortest-form UTF-8 sequence (surrogates and values above U+10FFFF are
// invalid) decodes as U+FFFD and consumes exactly one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::utf {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;  // kReplacement for an invalid byte
  size_t size;    // bytes consumed: 1..4, 0 only for empty input
};

// Decodes the first code point of s.
Decoded DecodeRune(std::string_view s) noexcept;

// True when s decodes without a single invalid byte.
bool Valid(std::string_view s) noexcept;

// Appends the UTF-8 form of r; surrogates and out-of-range values append
// U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Number of code points (each invalid byte counts as one).
size_t RuneCount(std::string_view s) noexcept;

// Replaces each invalid byte by U+FFFD.
std::string ToValid(std::string_view s);

// Map each code point through Unicode's simple lower- or upper-case mapping
// (one code point to one); bytes that are not UTF-8 are kept as they are.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// No byte of s is 0x80 or above.
bool IsAscii(std::string_view s) noexcept;

// Only A-Z become a-z; every other byte is kept. For names that are ASCII by
// rule (extensions, method and encoding names), where the result must not
// depend on the Unicode tables or the C locale.
constexpr char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view s);

// White space as Unicode defines it (the set a person's typing may leave
// around a pattern or a search text).
bool IsSpace(char32_t r) noexcept;

// Without leading and trailing Unicode white space; invalid bytes stop the
// trim.
std::string_view TrimSpace(std::string_view s) noexcept;

// UTF-16 conversions; an unpaired surrogate becomes U+FFFD.
std::u16string ToUtf16(std::string_view s);
std::string FromUtf16(std::u16string_view s);

#ifdef _WIN32
// Win32 wide-character strings are UTF-16 in wchar_t.
std::wstring ToWide(std::string_view s);
std::string FromWide(std::wstring_view s);
#endif

}  // namespace qv::utf

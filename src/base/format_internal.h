// Pieces of the formatter shared by its three files: Go-style quoting and
// float-to-text conversion. Not part of the public interface.
#pragma once

#include <string>
#include <string_view>

namespace qv::fmt_internal {

inline constexpr std::string_view kLowerDigits = "0123456789abcdefx";
inline constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

// Go's notion of a printable rune: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool IsPrint(char32_t r);
// Appends s in double quotes with Go's escapes; ascii_only escapes every
// non-ASCII rune too (%+q).
void AppendQuoted(std::string& out, std::string_view s, bool ascii_only);
// Appends r as a single-quoted rune literal.
void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only);
// Whether s can be shown as a raw `backquoted` string (%#q).
bool CanBackquote(std::string_view s);

// The number in the given form ('e', 'E', 'f', 'g', 'G', 'x', 'X', 'b');
// prec < 0 asks for the shortest form that reads back as the same value (for
// a float32 argument, the same float32).
std::string FloatText(double v, bool is32, char form, int prec);

}  // namespace qv::fmt_internal

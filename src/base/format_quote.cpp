// Go-style quoting of strings and runes for %q and Quote.
#include <utf8proc.h>

#include "base/format.h"
#include "base/format_internal.h"
#include "base/utf.h"

namespace qv::fmt_internal {

// Letters, marks, numbers, punctuation, symbols and the ASCII space: other
// spaces, format characters and unassigned code points would be invisible or
// ambiguous inside a quoted string, so they are escaped.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > utf::kMaxRune) return false;
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

namespace {

bool IsValidRune(char32_t r) { return r <= utf::kMaxRune && (r < 0xD800 || r > 0xDFFF); }

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kLowerDigits[(v >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    utf::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
    return;
  }
  if (!IsValidRune(r)) r = utf::kReplacement;
  if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out.reserve(out.size() + s.size() + s.size() / 2 + 2);
  out += '"';
  while (!s.empty()) {
    const utf::Decoded d = utf::DecodeRune(s);
    if (d.size == 1 && d.rune == utf::kReplacement) {
      // A byte that is not UTF-8 is shown as the byte, not as U+FFFD, so the
      // quoted text still tells exactly what was there.
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendEscapedRune(out, d.rune, '"', ascii_only);
    }
    s.remove_prefix(d.size);
  }
  out += '"';
}

void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only) {
  if (!IsValidRune(r)) r = utf::kReplacement;
  out += '\'';
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
}

// A raw string cannot hold a backquote, control characters other than tab, or
// bytes that are not UTF-8; a BOM is valid but invisible.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    const utf::Decoded d = utf::DecodeRune(s);
    s.remove_prefix(d.size);
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == utf::kReplacement) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

}  // namespace qv::fmt_internal

namespace qv {

std::string Quote(std::string_view s) {
  std::string out;
  fmt_internal::AppendQuoted(out, s, false);
  return out;
}

}  // namespace qv

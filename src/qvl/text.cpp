/*
 * Formats sizes, counts and durations for the summaries, measures terminal width, escapes control
 * text and words errors. EscapeControls and visualLen walk the string one decoded code point at a
 * time, stepping by the size the decoder reports.
 */
#include "qvl/text.h"

#include <cstdlib>

#include "base/context.h"
#include "base/format.h"
#include "base/utf.h"
#include "qvl/termination.h"

namespace qv::qvl {

std::string humanBytes(int64_t n) {
  // Below 1024 the exact byte count is shown; otherwise the value is divided by 1024 until it
  // falls under 1024, so 1536 gives "1.5 KB".
  if (n < 1024) return Sprintf("%d B", n);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(n);
  for (const char* unit : kUnits) {
    v /= 1024;
    if (v < 1024) return Sprintf("%.1f %s", v, unit);
  }
  return Sprintf("%.1f EB", v / 1024);
}

std::string comma(int64_t n) { return GroupThousands(n); }

std::string shortDuration(std::chrono::nanoseconds d) {
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 60) return Sprintf("%ds", secs);
  // 3725 s gives "1h02m" with the seconds dropped; 125 s gives "2m05s".
  if (secs >= 3600) return Sprintf("%dh%02dm", secs / 3600, (secs / 60) % 60);
  return Sprintf("%dm%02ds", secs / 60, secs % 60);
}

std::chrono::nanoseconds roundToMillis(std::chrono::nanoseconds d) {
  return std::chrono::round<std::chrono::milliseconds>(d);
}

int visualLen(std::string_view s) {
  int width = 0;
  while (!s.empty()) {
    const utf::Decoded d = utf::DecodeRune(s);
    width += d.rune > 0x1100 ? 2 : 1;
    s.remove_prefix(d.size);
  }
  return width;
}

std::string ErrorText(const Error& err) {
  if (Is(err, ErrContextCanceled)) {
    // The specific causes are checked before the generic interrupt sentence, since all three match
    // ErrContextCanceled.
    if (Is(err, ErrHangUp)) return ErrHangUp.Message();
    if (Is(err, ErrTerminated)) return ErrTerminated.Message();
    return "중단 요청(Ctrl+C)을 받아 작업을 취소했습니다";
  }
  return err.Message();
}

std::string EscapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const utf::Decoded d = utf::DecodeRune(s);
    // A replacement rune of size 1 marks a byte that is not valid UTF-8, while a real U+FFFD spans
    // three bytes and is kept.
    const bool invalid = d.rune == utf::kReplacement && d.size == 1;
    if (invalid || d.rune < 0x20 || d.rune == 0x7f) {
      const auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else if (d.rune >= 0x80 && d.rune <= 0x9f) {
      out += "\\u00";
      out.push_back(kHex[d.rune >> 4]);
      out.push_back(kHex[d.rune & 15]);
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace qv::qvl

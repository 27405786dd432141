// Our code pages against the system's own (Wine's in the tests): every
// single byte and every pair behind a lead byte through MultiByteToWideChar
// with MB_ERR_INVALID_CHARS, every BMP character through WideCharToMultiByte
// with WC_NO_BEST_FIT_CHARS. gb18030 is not compared: Wine has no code page
// 54936.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/utf.h"
#include "textenc/textenc.h"

namespace qv::textenc {
namespace {

const struct {
  UINT cp;
  const char* id;
} kPages[] = {{932, "shift_jis"}, {949, "cp949"}, {950, "big5"}, {1252, "cp1252"}};

// Differences we keep on purpose. Wine's MB_ERR_INVALID_CHARS check refuses
// these single bytes although its tables map them both ways (the call
// without the flag decodes them, WideCharToMultiByte encodes them back), as
// Windows' own tables do; we decode them as that call does.
struct Accepted {
  UINT cp;
  std::string bytes;
  char32_t rune;  // what the call without MB_ERR_INVALID_CHARS reads
};
const Accepted kAccepted[] = {
    {932, "\xA0", 0xF8F0}, {932, "\xFD", 0xF8F1}, {932, "\xFE", 0xF8F2},
    {932, "\xFF", 0xF8F3}, {949, "\xFF", 0xF8F7}, {950, "\xFF", 0xF8F8},
};

const Accepted* FindAccepted(UINT cp, const std::string& bytes) {
  for (const Accepted& a : kAccepted) {
    if (a.cp == cp && a.bytes == bytes) return &a;
  }
  return nullptr;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += Sprintf("%02X", static_cast<uint8_t>(c));
  return out;
}

// The system's strict decoding, or nullopt when it refuses the bytes.
std::optional<std::string> SystemDecode(UINT cp, const std::string& bytes) {
  wchar_t w[8];
  const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), w, 8);
  if (n <= 0) return std::nullopt;
  return utf::FromWide(std::wstring_view(w, static_cast<size_t>(n)));
}

TEST(WinApiSweepTest, DecodingMatchesMultiByteToWideChar) {
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.id);
    int failures = 0, compared = 0;
    const auto check = [&](const std::string& bytes) {
      ++compared;
      const std::string ours = Decode(bytes, page.id).value();
      const std::optional<std::string> sys = SystemDecode(page.cp, bytes);
      const bool same = sys ? ours == *sys : ours.find("\xEF\xBF\xBD") != std::string::npos;
      if (same) return;
      if (const Accepted* a = FindAccepted(page.cp, bytes)) {
        wchar_t w[4];
        const int n = MultiByteToWideChar(page.cp, 0, bytes.data(), static_cast<int>(bytes.size()), w, 4);
        std::string want;
        utf::AppendRune(want, a->rune);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(static_cast<char32_t>(w[0]), a->rune);
        EXPECT_EQ(ours, want);
        return;
      }
      if (++failures <= 20) {
        ADD_FAILURE() << Hex(bytes) << ": system " << (sys ? Quote(*sys) : "refuses") << ", ours " << Quote(ours);
      }
    };
    for (int b = 0x80; b <= 0xFF; ++b) {
      check(std::string(1, static_cast<char>(b)));
      if (!IsDBCSLeadByteEx(page.cp, static_cast<BYTE>(b))) continue;
      for (int t = 0; t <= 0xFF; ++t) check({static_cast<char>(b), static_cast<char>(t)});
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(compared, 128);
  }
}

TEST(WinApiSweepTest, EncodingMatchesWideCharToMultiByte) {
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.id);
    int failures = 0;
    for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
      if (u >= 0xD800 && u <= 0xDFFF) continue;
      const wchar_t w = static_cast<wchar_t>(u);
      char out[8];
      BOOL used_default = FALSE;
      const int n = WideCharToMultiByte(page.cp, WC_NO_BEST_FIT_CHARS, &w, 1, out, sizeof out, nullptr, &used_default);
      const bool sys_ok = n > 0 && !used_default;
      std::string text;
      utf::AppendRune(text, u);
      const auto ours = Encode(text, page.id);
      const bool same = sys_ok ? ours && ours.value() == std::string(out, static_cast<size_t>(n)) : !ours;
      if (!same && ++failures <= 20) {
        ADD_FAILURE() << Sprintf("U+%04X: system %s, ours %s", u, sys_ok ? Hex(std::string(out, n)) : "refuses",
                                 ours ? Hex(ours.value()) : "refuses");
      }
    }
    EXPECT_EQ(failures, 0);
  }
}

}  // namespace
}  // namespace qv::textenc

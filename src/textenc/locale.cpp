/*
 * Maps Windows code page numbers and POSIX character set names to the registry's encoding
 * identifiers, and caches the process's locale encoding once.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "textenc/internal.h"

namespace qv::textenc {

namespace detail {

std::string_view EncodingForCodePage(uint32_t cp) {
  switch (cp) {
    case 932:
      return "shift_jis";
    case 936:
      return "gb18030";
    case 949:
      return "cp949";
    case 950:
      return "big5";
    case 65001:
      return "utf-8";
    default:
      return "";  // 1252 too: Western names need no guessing bonus
  }
}

uint32_t CodePageForCharset(std::string_view charset) {
  // glibc spells character sets in several ways ("UTF-8", "utf8", "EUC-KR"):
  // compare upper-cased with the punctuation dropped.
  std::string key;
  for (char c : charset) {
    const auto u = static_cast<unsigned char>(c);
    // For example "Big5-HKSCS" becomes BIG5HKSCS and "eucKR" becomes EUCKR.
    if (std::isalnum(u)) key.push_back(static_cast<char>(std::toupper(u)));
  }
  struct Name {
    std::string_view key;
    uint32_t cp;
  };
  // Several spellings share one code page, and a name not listed gives 0.
  static constexpr std::array<Name, 16> kNames = {{
      {"UTF8", 65001},
      {"EUCKR", 949},
      {"CP949", 949},
      {"UHC", 949},
      {"SHIFTJIS", 932},
      {"SJIS", 932},
      {"CP932", 932},
      {"WINDOWS31J", 932},
      {"GB18030", 936},
      {"GBK", 936},
      {"GB2312", 936},
      {"EUCCN", 936},
      {"CP936", 936},
      {"BIG5", 950},
      {"BIG5HKSCS", 950},
      {"CP950", 950},
  }};
  const auto it = std::find_if(kNames.begin(), kNames.end(), [&key](const Name& n) { return n.key == key; });
  return it == kNames.end() ? 0 : it->cp;
}

}  // namespace detail

std::string LocaleEncoding() {
  static std::once_flag locale_once;
  static std::string locale_enc;
  // Read once per process, so later locale changes are not seen; an unknown code page caches the
  // empty string.
  std::call_once(locale_once, [] { locale_enc = std::string(detail::EncodingForCodePage(detail::ActiveCodePage())); });
  return locale_enc;
}

}  // namespace qv::textenc

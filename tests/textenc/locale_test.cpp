/*
 * Tests the mapping from Windows code pages to encoding identifiers and from POSIX charset names
 * to code pages, and that LocaleEncoding gives one answer per process that agrees with the active
 * code page. Unlisted inputs map to "" and 0 respectively, and an empty identifier means no locale
 * bonus.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "textenc/internal.h"
#include "textenc/textenc.h"

namespace qv::textenc {
namespace {

TEST(LocaleTest, CodePagesToIdentifiers) {
  const struct {
    uint32_t cp;
    const char* id;
  } cases[] = {
      {932, "shift_jis"}, {936, "gb18030"}, {949, "cp949"}, {950, "big5"}, {65001, "utf-8"},
      {1252, ""},  // Western systems get no locale bonus
      {54936, ""}, {437, ""}, {1251, ""}, {0, ""},
  };
  // Only the four legacy pages and 65001 have identifiers; 1252, 54936, 437, 1251 and 0 all give
  // "".
  for (const auto& c : cases) EXPECT_EQ(detail::EncodingForCodePage(c.cp), c.id) << c.cp;
}

// Several spellings per page map to the same code page, differing in case and punctuation;
// unlisted charsets, EUC-JP included, and the empty name give 0.
TEST(LocaleTest, PosixCharsetsToCodePages) {
  const struct {
    const char* charset;
    uint32_t cp;
  } cases[] = {
      {"UTF-8", 65001}, {"utf8", 65001},      {"EUC-KR", 949},   {"eucKR", 949},    {"CP949", 949},
      {"SHIFT_JIS", 932}, {"Shift-JIS", 932}, {"SJIS", 932},     {"GB18030", 936},  {"GBK", 936},
      {"GB2312", 936},  {"EUC-CN", 936},      {"BIG5", 950},     {"BIG5-HKSCS", 950},
      {"ANSI_X3.4-1968", 0}, {"ISO-8859-1", 0}, {"EUC-JP", 0},   {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::CodePageForCharset(c.charset), c.cp) << c.charset;
}

TEST(LocaleTest, OneAnswerPerProcess) {
  const std::string first = LocaleEncoding();
  // A non-empty answer must be a registry identifier, or it could never equal a candidate's
  // encoding.
  EXPECT_EQ(first, detail::EncodingForCodePage(detail::ActiveCodePage()));
  if (!first.empty()) {
    const auto ids = detail::RegistryIDs();
    EXPECT_NE(std::find(ids.begin(), ids.end(), first), ids.end());
  }
  // Eight threads call LocaleEncoding at once, each writing only its own slot; the jthreads join
  // at the end of the inner block, before seen is read.
  std::vector<std::string> seen(8);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = LocaleEncoding(); });
  }
  for (const std::string& s : seen) EXPECT_EQ(s, first);
}

}  // namespace
}  // namespace qv::textenc

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "winui/dialogs_internal.h"

namespace qv::winui::detail {
namespace {

using namespace std::string_literals;

TEST(OpenFilter, PairsOrTheAllFilesPair) {
  const std::u16string all = u"모든 파일 (*.*)\0*.*\0\0"s;
  EXPECT_EQ(openFilter({}), all);
  const std::vector<std::string> odd = {"ZIP", "*.zip", "7z"};
  EXPECT_EQ(openFilter(odd), all);
  const std::vector<std::string> two = {"압축 파일", "*.zip;*.7z", "모든 파일 (*.*)", "*.*"};
  EXPECT_EQ(openFilter(two), u"압축 파일\0*.zip;*.7z\0모든 파일 (*.*)\0*.*\0\0"s);
}

TEST(OpenNames, SplitsTheDialogsAnswer) {
  const struct {
    std::u16string buffer;
    std::vector<std::string> want;
    bool cut;
  } cases[] = {
      {u"C:\\docs\\a.txt\0\0"s, {"C:\\docs\\a.txt"}, false},
      {u"C:\\docs\0a.txt\0b.txt\0\0"s, {"C:\\docs\\a.txt", "C:\\docs\\b.txt"}, false},
      // A selection in a drive's root: the folder already ends with "\".
      {u"C:\\\0a.txt\0b.txt\0\0"s, {"C:\\a.txt", "C:\\b.txt"}, false},
      {u"D:/x/\0a\0b\0\0"s, {"D:/x/a", "D:/x/b"}, false},
      {u"\0a.txt\0b.txt\0\0"s, {}, false},  // the first empty text ends the list
      {u"\0\0"s, {}, false},
      {u""s, {}, false},
      // A buffer filled to its last unit holds a whole path.
      {u"C:\\one.txt\0"s, {"C:\\one.txt"}, false},
      // The buffer's end cuts a name: only the whole ones count.
      {u"C:\\docs\0a.txt\0b.t"s, {"C:\\docs\\a.txt"}, true},
      {u"C:\\do"s, {}, true},
      {u"한글 폴더\0사진 🔑.png\0\0"s, {"한글 폴더\\사진 🔑.png"}, false},
  };
  for (const auto& c : cases) {
    // A copy of exactly the buffer's size, so reading past it shows under ASan.
    const auto heap = std::make_unique<char16_t[]>(c.buffer.size() + (c.buffer.empty() ? 1 : 0));
    std::copy(c.buffer.begin(), c.buffer.end(), heap.get());
    const OpenNames got = parseOpenFileNames(std::u16string_view(heap.get(), c.buffer.size()));
    EXPECT_EQ(got.paths, c.want) << testing::PrintToString(c.want);
    EXPECT_EQ(got.cut, c.cut) << testing::PrintToString(c.want);
  }
}

TEST(OpenNames, UnpairedSurrogateSurvives) {
  const std::u16string buffer = u"C:\\a\xD800.txt\0\0"s;
  const OpenNames got = parseOpenFileNames(buffer);
  ASSERT_EQ(got.paths.size(), 1u);
  EXPECT_EQ(got.paths[0], "C:\\a\xED\xA0\x80.txt");
}

TEST(OpenDialogError, CancelTooManyFilesAndOthers) {
  EXPECT_FALSE(openDialogError(0));
  EXPECT_EQ(openDialogError(0x3003).Message(), "한 번에 고른 파일이 너무 많습니다. 파일을 나누어 더 적게 골라 주십시오");
  EXPECT_EQ(openDialogError(0x0002).Message(), "파일 열기 창이 실패했습니다 (코드 0x0002)");
  EXPECT_EQ(openDialogError(0x3002).Message(), "파일 열기 창이 실패했습니다 (코드 0x3002)");
}

std::string Hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    static const char* digits = "0123456789ABCDEF";
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(PasswordFrom, DecodesAndWipesBothBuffers) {
  const struct {
    std::u16string text;
    std::string want;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"비밀🔑", "\xEB\xB9\x84\xEB\xB0\x80\xF0\x9F\x94\x91"},
      {u"🔑", "\xF0\x9F\x94\x91"},  // U+1F511 from its surrogate pair
      {u"a\xD83D" "b", "a\xEF\xBF\xBD" "b"},  // a lone high surrogate
      {u"\xDD11x", "\xEF\xBF\xBDx"},           // a lone low surrogate
      {u"x\xD83D", "x\xEF\xBF\xBD"},           // a high surrogate at the very end
  };
  for (const auto& c : cases) {
    // As GetWindowTextW leaves it: the text and its NUL.
    std::vector<char16_t> units(c.text.begin(), c.text.end());
    units.push_back(0);
    std::vector<char32_t> runes(units.size(), U'?');
    const Secret got = passwordFrom(units, runes);
    EXPECT_EQ(Hex(got.view()), Hex(c.want)) << Hex(c.want);
    EXPECT_TRUE(std::all_of(units.begin(), units.end(), [](char16_t u) { return u == 0; }));
    EXPECT_TRUE(std::all_of(runes.begin(), runes.end(), [](char32_t r) { return r == 0; }));
  }
}

TEST(PasswordFrom, StopsAtTheFirstNul) {
  std::vector<char16_t> units = {u'p', u'w', 0, u'x', 0};
  std::vector<char32_t> runes(units.size());
  EXPECT_EQ(passwordFrom(units, runes).view(), "pw");
  EXPECT_TRUE(std::all_of(units.begin(), units.end(), [](char16_t u) { return u == 0; }));
}

TEST(ConflictButtons, RightmostFirst) {
  const std::pair<int, ConflictChoice> want[] = {
      {32, ConflictChoice::Skip}, {33, ConflictChoice::Rename}, {31, ConflictChoice::Overwrite}};
  ASSERT_EQ(conflictButtons.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(conflictButtons[i].id, want[i].first);
    EXPECT_EQ(conflictButtons[i].choice, want[i].second);
  }
  EXPECT_EQ(static_cast<int>(ConflictChoice::Rename), 2);
}

}  // namespace
}  // namespace qv::winui::detail

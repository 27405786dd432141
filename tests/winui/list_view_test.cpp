#include "winui/list_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::winui::detail {
namespace {

TEST(ListColumns, WidthsAndFlexMinScaleTruncated) {
  struct Case {
    int32_t base;
    int dpi;
    int32_t want;
  };
  const Case cases[] = {
      {90, 96, 90}, {90, 144, 135}, {130, 120, 162}, {75, 120, 93}, {90, 0, 90}, {90, -5, 90}, {0, 144, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(columnWidthAt(c.base, c.dpi), c.want) << c.base << " @ " << c.dpi;
  EXPECT_EQ(flexMinAt(96), 120);
  EXPECT_EQ(flexMinAt(120), 150);
  EXPECT_EQ(flexMinAt(144), 180);
}

TEST(ListColumns, FlexibleColumnIsTheLastFlaggedElseTheLast) {
  auto cols = [](std::vector<bool> flex) {
    std::vector<Column> out;
    for (bool f : flex) out.push_back({"c", 80, false, f});
    return out;
  };
  EXPECT_EQ(flexColumnOf(cols({})), -1);
  EXPECT_EQ(flexColumnOf(cols({false})), 0);
  EXPECT_EQ(flexColumnOf(cols({false, false, false})), 2);
  EXPECT_EQ(flexColumnOf(cols({true, false, false})), 0);
  EXPECT_EQ(flexColumnOf(cols({false, true, true, false})), 2);
}

TEST(ListColumns, FitGivesTheFlexibleColumnWhatIsLeftButNotBelowTheMinimum) {
  struct Case {
    std::vector<int32_t> widths;
    int flex;
    int32_t client, flexMin, want;
  };
  const Case cases[] = {
      // The flexible column's own current width never counts.
      {{200, 999, 80}, 1, 600, 120, 320},
      {{200, 999, 80}, 1, 400, 120, 120},  // narrower than the fixed columns: the list scrolls
      {{300, 300}, 1, 1000, 180, 700},
      {{500}, 0, 300, 180, 300},
      // Dragged widths large enough to overflow a 32-bit sum.
      {{2000000000, 2000000000, 10}, 2, 800, 120, 120},
  };
  for (const Case& c : cases) EXPECT_EQ(fitFlexWidth(c.widths, c.flex, c.client, c.flexMin), c.want) << c.client;
}

TEST(ListCellText, NeverWritesPastTheBuffer) {
  struct Case {
    std::string text;
    int size;
    std::u16string want;
  };
  const Case cases[] = {
      {"readme.txt", 64, u"readme.txt"},
      {"readme.txt", 5, u"read"},
      {"ab", 1, u""},
      {"가나다라", 3, u"가나"},
      // A pair is not cut in half.
      {"x\xF0\x9F\x98\x80y", 3, u"x"},
      {"x\xF0\x9F\x98\x80y", 4, u"x\U0001F600"},
      // Invalid UTF-8 shows as a replacement character, a NUL ends the text.
      {"a\xFF", 8, u"a\uFFFD"},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buf(static_cast<size_t>(c.size) + 4, u'#');
    EXPECT_EQ(writeUTF16(c.text, buf.data(), c.size), c.want.size()) << c.text;
    EXPECT_EQ(std::u16string(buf.data()), c.want) << c.text;
    for (size_t i = static_cast<size_t>(c.size); i < buf.size(); i++) EXPECT_EQ(buf[i], u'#') << "past the buffer";
  }

  // A 64 KiB name into the control's usual 260-unit buffer.
  const std::string longName(65536, 'n');
  std::vector<char16_t> buf(300, u'#');
  EXPECT_EQ(writeUTF16(longName, buf.data(), 260), 259u);
  EXPECT_EQ(buf[259], u'\0');
  EXPECT_EQ(buf[260], u'#');

  char16_t untouched[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(writeUTF16("abc", untouched, 0), 0u);
  EXPECT_EQ(writeUTF16("abc", untouched, -1), 0u);
  EXPECT_EQ(untouched[0], u'#');
  EXPECT_EQ(writeUTF16("abc", nullptr, 10), 0u);
}

TEST(ListHeader, SortFlags) {
  struct Case {
    uint32_t format;
    int col, sortCol;
    bool desc;
    uint32_t want;
  };
  const Case cases[] = {
      {0, 2, 2, true, kHeaderSortDown},
      {0, 2, 2, false, kHeaderSortUp},
      {kHeaderSortDown, 2, 0, false, 0},
      {kHeaderSortUp | kHeaderRight, 1, 1, true, kHeaderSortDown | kHeaderRight},
      {kHeaderSortUp | kHeaderSortDown | kHeaderRight, 1, -1, false, kHeaderRight},
      // Other format bits (a string item, 0x4000) stay.
      {0x4000 | kHeaderSortDown, 0, 0, false, 0x4000 | kHeaderSortUp},
  };
  for (const Case& c : cases) EXPECT_EQ(sortFormat(c.format, c.col, c.sortCol, c.desc), c.want) << c.col;
  EXPECT_EQ(sortStateOf(kHeaderSortUp | kHeaderRight), 1);
  EXPECT_EQ(sortStateOf(kHeaderSortDown), -1);
  EXPECT_EQ(sortStateOf(kHeaderRight), 0);
}

}  // namespace
}  // namespace qv::winui::detail

#include "winui/list_window_layout.h"

#include <gtest/gtest.h>

namespace qv::winui::detail {
namespace {

constexpr Rect P(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }

// The window program's chrome: four tools of the default width, the
// encoding box, the search box, a status line and the folder tree.
listChromeShape Full() { return {{0, 0, 0, 0}, true, true, true, true}; }

TEST(ListWindowLayout, FullChromeAt96_120_144) {
  struct Case {
    int dpi, w, h;
    listWindowLayout want;
  };
  const Case cases[] = {
      {96, 1000, 600,
       {36,
        {P(10, 4, 74, 26), P(88, 4, 74, 26), P(166, 4, 74, 26), P(244, 4, 74, 26)},
        P(334, 4, 48, 26), P(388, 4, 200, 260),
        P(696, 4, 48, 26), Rect{750, 4, 990, 30},
        P(10, 575, 980, 25),
        Rect{0, 36, 220, 574}, P(0, 36, 219, 538),
        P(220, 36, 780, 538)}},
      // s = 1.25: pad 12, controls 32 high, tools 92 wide, gaps 5 and 15.
      {120, 1200, 700,
       {45,
        {P(12, 6, 92, 32), P(109, 6, 92, 32), P(206, 6, 92, 32), P(303, 6, 92, 32)},
        P(415, 6, 60, 32), P(482, 6, 250, 320),
        P(821, 6, 60, 32), Rect{888, 6, 1188, 38},
        P(12, 669, 1176, 31),
        Rect{0, 45, 275, 668}, P(0, 45, 274, 623),
        P(275, 45, 925, 623)}},
      {144, 1500, 900,
       {54,
        {P(15, 7, 111, 39), P(132, 7, 111, 39), P(249, 7, 111, 39), P(366, 7, 111, 39)},
        P(501, 7, 72, 39), P(582, 7, 300, 390),
        P(1044, 7, 72, 39), Rect{1125, 7, 1485, 46},
        P(15, 862, 1470, 38),
        Rect{0, 54, 330, 861}, P(0, 54, 329, 807),
        P(330, 54, 1170, 807)}},
  };
  for (const Case& c : cases) {
    const auto got = layoutListWindow(c.w, c.h, c.dpi, Full());
    ASSERT_TRUE(got) << c.dpi;
    EXPECT_EQ(*got, c.want) << c.dpi;
  }
}

TEST(ListWindowLayout, SearchBoxWidthStaysBetween60And240) {
  struct Case {
    int dpi, w, wantWidth;
  };
  const Case cases[] = {
      {96, 2000, 240}, {96, 700, 60}, {96, 300, 60}, {96, 800, 138}, {144, 1000, 90}, {144, 3000, 360},
  };
  for (const Case& c : cases) {
    const auto got = layoutListWindow(c.w, 500, c.dpi, Full());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->searchFrame.Width(), c.wantWidth) << c.dpi << " " << c.w;
    EXPECT_EQ(got->searchFrame.right, c.w - ScaleLength(10, c.dpi));
  }
}

TEST(ListWindowLayout, ChromeThatIsAbsentTakesNoRoom) {
  // Tools without a search or encoding box: no bar, tools not placed.
  const auto toolsOnly = layoutListWindow(800, 500, 96, {{0, 120}, false, false, true, false});
  ASSERT_TRUE(toolsOnly);
  EXPECT_EQ(toolsOnly->barHeight, 0);
  EXPECT_TRUE(toolsOnly->tools.empty());
  EXPECT_EQ(toolsOnly->list, P(0, 0, 800, 474));

  // Search alone: the bar exists, the box sits right after the pad.
  const auto searchOnly = layoutListWindow(800, 500, 96, {{}, false, true, false, false});
  ASSERT_TRUE(searchOnly);
  EXPECT_EQ(searchOnly->barHeight, 36);
  EXPECT_EQ(searchOnly->searchFrame, (Rect{550, 4, 790, 30}));
  EXPECT_EQ(searchOnly->list, P(0, 36, 800, 464));
  EXPECT_EQ(searchOnly->treeFrame, Rect{});

  // A tool's own width, scaled.
  const auto wide = layoutListWindow(800, 500, 144, {{100, -3}, true, false, false, false});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->tools, (std::vector<Rect>{P(15, 7, 150, 39), P(171, 7, 111, 39)}));

  // Bare list.
  const auto bare = layoutListWindow(640, 480, 96, {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->list, P(0, 0, 640, 480));
}

TEST(ListWindowLayout, SmallClientsGiveNoNegativeSizes) {
  EXPECT_FALSE(layoutListWindow(0, 500, 96, Full()));
  EXPECT_FALSE(layoutListWindow(500, 0, 96, Full()));
  for (int h : {1, 20, 36, 61, 62}) {
    const auto got = layoutListWindow(300, h, 96, Full());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->list.top, 36) << h;
    EXPECT_GE(got->list.Height(), 0) << h;
    EXPECT_GE(got->tree.Height(), 0) << h;
    EXPECT_EQ(got->list.Height(), h > 62 ? h - 62 : 0) << h;
  }
  // The tree takes half of a narrow window.
  const auto narrow = layoutListWindow(301, 400, 96, Full());
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->treeFrame.right, 150);
  EXPECT_EQ(narrow->list.left, 150);
  EXPECT_EQ(narrow->list.Width(), 151);
}

}  // namespace
}  // namespace qv::winui::detail

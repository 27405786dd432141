/*
 * Checks the dialog layout functions against rectangles worked out by hand at 96 and 144 DPI, and
 * the progress bar's mapping from a fraction to a position. Each expected rectangle is built with
 * P from its corner and size, so any change to a padding, gap or DPI scaling in the layout code
 * shows up as a mismatched rectangle. The password and conflict layouts convert to false for a
 * client area with no width or height.
 */
#include "winui/dialogs_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::winui::detail {
namespace {

// A place from its corner and size, as the numbers are usually told.
constexpr Place P(int x, int y, int w, int h) { return Place{x, y, x + w, y + h}; }

TEST(ProgressLayout, At96And144Dpi) {
  struct Case {
    int dpi, w, h;
    ProgressLayout want;
  };
  // At 96 DPI the bar is 504 - 2 * 16 = 472 wide, and cancel ends at 504 - 16 = 488, so it starts
  // at 378. The other button sits 8 px to its left at 378 - 8 - 110 = 260. At 144 DPI the same
  // steps give 575 and 575 - 12 - 165 = 398.
  const Case cases[] = {
      {96, 504, 191,
       {P(16, 16, 472, 20),
        {P(16, 48, 472, 22), P(16, 70, 472, 22), P(16, 92, 472, 22)},
        P(378, 149, 110, 30),
        P(260, 149, 110, 30)}},
      // pad 24, bar 30, lines 33, buttons 165 x 45 centred in a band of 81.
      {144, 764, 300,
       {P(24, 24, 716, 30),
        {P(24, 72, 716, 33), P(24, 105, 716, 33), P(24, 138, 716, 33)},
        P(575, 237, 165, 45),
        P(398, 237, 165, 45)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressLayout(c.w, c.h, c.dpi, true), c.want) << c.dpi;
    // The buttons end 12 (18) px above the bottom: centred in the band.
    const ProgressLayout got = progressLayout(c.w, c.h, c.dpi, true);
    // Worked through: at 96 DPI, 191 - 179 = 12 = (54 - 30) / 2; at 144 DPI, 300 - 282 = 18 = (81
    // - 45) / 2.
    EXPECT_EQ(c.h - got.cancel.bottom, (ScaleLength(54, c.dpi) - ScaleLength(30, c.dpi)) / 2);
    // The right margin is the scaled pad: 504 - 488 = 16 and 764 - 740 = 24.
    EXPECT_EQ(c.w - got.cancel.right, ScaleLength(16, c.dpi));
  }
}

TEST(ProgressLayout, WithoutBackgroundOnlyCancelIsPlaced) {
  // With the flag false the background slot stays empty, but cancel keeps the same rectangle it
  // has with the flag on.
  const ProgressLayout got = progressLayout(504, 191, 96, false);
  EXPECT_FALSE(got.background.has_value());
  EXPECT_EQ(got.cancel, (P(378, 149, 110, 30)));
}

TEST(ProgressBar, FractionToPosition) {
  const struct {
    double fraction;
    int want;
  } cases[] = {
      {-0.5, 0},      {0, 0},       {0.4, 400}, {0.9999, 999},
      {1, 1000},      {1.7, 1000},  {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::infinity(), 0}, {std::numeric_limits<double>::infinity(), 1000},
      {1e-9, 0},
  };
  // Positions run from 0 to 1000 and round down, so 0.9999 gives 999 and 1e-9 gives 0. Anything
  // below 0, NaN and minus infinity give 0; anything above 1 and plus infinity give 1000.
  for (const auto& c : cases) EXPECT_EQ(barPosition(c.fraction), c.want) << c.fraction;
}

TEST(PasswordLayout, At96And144Dpi) {
  // The 144 DPI height is exactly 1.5 times the 96 DPI one, and so is every rectangle below.
  EXPECT_EQ(passwordClientHeight(96), 140);
  EXPECT_EQ(passwordClientHeight(144), 210);
  // Label at (18,16); edit box (18,46)-(402,72); OK (210,100), Cancel (310,100).
  EXPECT_EQ(passwordLayout(420, 140, 96),
            (PasswordLayout{P(18, 16, 384, 20), P(18, 46, 384, 26), P(210, 100, 92, 28), P(310, 100, 92, 28)}));
  EXPECT_EQ(passwordLayout(630, 210, 144),
            (PasswordLayout{P(27, 24, 576, 30), P(27, 69, 576, 39), P(315, 150, 138, 42), P(465, 150, 138, 42)}));
}

// The conflict buttons run right to left: the first ends at 560 - 18 = 542, and each next one ends
// 8 px before the previous starts (306 + 132 = 438, 202 + 96 = 298).
TEST(ConflictLayout, At96And144Dpi) {
  EXPECT_EQ(conflictClientHeight(96), 184);
  EXPECT_EQ(conflictClientHeight(144), 276);
  // Lines at 16, 44, 64; box at 94; "건너뛰기" 446, "이름 바꿔 저장" 306, "덮어쓰기" 202.
  EXPECT_EQ(conflictLayout(560, 184, 96),
            (ConflictLayout{{P(18, 16, 524, 20), P(18, 44, 524, 20), P(18, 64, 524, 20)},
                            P(18, 94, 524, 22),
                            {P(446, 144, 96, 28), P(306, 144, 132, 28), P(202, 144, 96, 28)}}));
  EXPECT_EQ(conflictLayout(840, 276, 144),
            (ConflictLayout{{P(27, 24, 786, 30), P(27, 66, 786, 30), P(27, 96, 786, 30)},
                            P(27, 141, 786, 33),
                            {P(669, 216, 144, 42), P(459, 216, 198, 42), P(303, 216, 144, 42)}}));
}

TEST(DialogLayouts, NothingForAnEmptyClientArea) {
  // The cases cover a zero width, a zero height and both negative.
  for (const auto& [w, h] : {std::pair{0, 140}, {420, 0}, {-1, -1}}) {
    EXPECT_FALSE(passwordLayout(w, h, 96)) << w << "x" << h;
    EXPECT_FALSE(conflictLayout(w, h, 96)) << w << "x" << h;
  }
}

}  // namespace
}  // namespace qv::winui::detail

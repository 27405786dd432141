/*
 * Checks the pure layout arithmetic behind the window code with no windows involved. It covers DPI
 * scaling of lengths and font heights, centring, keeping and fitting a window on a screen or work
 * area, outer size from a client size, edit placement in a box, frame strips and taskbar progress
 * steps. Each test is a table of cases with exact integer results, which pins down truncation
 * toward zero and zero, negative or oversized input.
 */
#include "winui/layout.h"

#include <gtest/gtest.h>

namespace qv::winui {
namespace {

TEST(Layout, ScaleLengthTruncatesTowardZero) {
  struct Case {
    int32_t v;
    int dpi;
    int32_t want;
  };
  // Expected values are v × dpi / 96, truncated toward zero: 18 × 120 / 96 = 22.5 → 22, −18 → −22,
  // and 1 × 72 / 96 = 0.75 → 0.
  const Case cases[] = {
      {18, 120, 22},   {52, 120, 65},  {520, 144, 780}, {230, 144, 345}, {100, 96, 100},
      {7, 110, 8},     // 8.02: an exact product, not a rounded factor
      {96, 110, 110},  // a floating factor (110/96) times 96 could fall short
      {-18, 120, -22}, {0, 192, 0},    {1, 72, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleLength(c.v, c.dpi), c.want) << c.v << " at " << c.dpi;
  EXPECT_EQ((Scaler{120})(18), 22);
}

TEST(Layout, MonitorSizeOnlyWhenTheDpiAsksForIt) {
  Size got;
  // At 120 DPI, 230 × 1.25 = 287.5 truncates to 287.
  ASSERT_TRUE(MonitorSize(520, 230, 144, &got));
  EXPECT_EQ(got, (Size{780, 345}));
  ASSERT_TRUE(MonitorSize(520, 230, 120, &got));
  EXPECT_EQ(got, (Size{650, 287}));
  // MonitorSize returns false at 96 or 0 DPI and for a zero or negative size.
  for (auto [w, h, dpi] : {std::tuple{520, 230, 96}, {520, 230, 0}, {0, 230, 144}, {520, -1, 144}}) {
    EXPECT_FALSE(MonitorSize(w, h, dpi, &got)) << w << "x" << h << " at " << dpi;
  }
}

TEST(Layout, FontHeightForDpi) {
  struct Case {
    int32_t height;
    int dpi, base;
    int32_t want;
  };
  const Case cases[] = {
      {-12, 144, 96, -18},  // character heights are negative
      {-12, 120, 96, -15},  {-11, 120, 96, -13},  // -13.75 truncates toward zero
      {16, 144, 96, 24},    {-18, 96, 144, -12},  // read at 144, wanted at 96
      {0, 144, 96, 0},      {-12, 144, 0, -12},   // nothing to scale from
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleFontHeight(c.height, c.dpi, c.base), c.want) << c.height << "@" << c.dpi;
}

TEST(Layout, CenterIn) {
  struct Case {
    Rect area, window;
    Point want;
  };
  // The origin is area start + (area size − window size) / 2: (1024 − 520) / 2 = 252 and (768 −
  // 230) / 2 = 269.
  const Case cases[] = {
      {{0, 0, 1024, 768}, {10, 10, 530, 240}, {252, 269}},
      {{100, 50, 700, 450}, {0, 0, 200, 101}, {300, 199}},     // odd leftover truncates
      {{0, 0, 300, 200}, {0, 0, 500, 400}, {-100, -100}},      // larger than the area
      {{0, 0, 300, 200}, {0, 0, 301, 203}, {0, -1}},           // -1/2 truncates toward zero, -3/2 too
  };
  for (const auto& c : cases) EXPECT_EQ(CenterIn(c.area, c.window), c.want);
}

TEST(Layout, KeepOnScreen) {
  struct Case {
    Point at;
    Rect window, screen;
    Point want;
  };
  // The position is clamped so the window lies inside the screen: 1024 − 200 = 824 and 768 − 100 =
  // 668. A larger window takes the screen's top-left corner.
  const Case cases[] = {
      {{100, 100}, {0, 0, 200, 100}, {0, 0, 1024, 768}, {100, 100}},     // inside: unchanged
      {{-23, 40}, {0, 0, 566, 200}, {0, 0, 1024, 768}, {0, 40}},         // off the left edge
      {{900, 700}, {0, 0, 200, 100}, {0, 0, 1024, 768}, {824, 668}},     // off the right and bottom
      {{-50, -50}, {0, 0, 2000, 900}, {0, 0, 1024, 768}, {0, 0}},        // larger: the corner
      {{-1900, 10}, {0, 0, 300, 200}, {-1920, 0, 0, 1080}, {-1900, 10}}, // a monitor left of the primary
      {{-100, 10}, {0, 0, 300, 200}, {-1920, 0, 0, 1080}, {-300, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepOnScreen(c.at, c.window, c.screen), c.want);
}

TEST(Layout, FitInArea) {
  struct Case {
    const char* why;
    Rect window, area;
    Rect want;
  };
  // A dimension larger than the area shrinks to it. One that fits is only shifted back inside:
  // 1500 − 1280 = 220, so 600..1500 becomes 380..1280.
  const Case cases[] = {
      {"fits: unchanged", {40, 30, 940, 590}, {0, 0, 1280, 984}, {40, 30, 940, 590}},
      // 900 x 560 at 144 DPI on a 1280 x 1024 screen with a 40-pixel taskbar.
      {"wider and taller than the area", {26, 26, 1376, 866}, {0, 0, 1280, 984}, {0, 26, 1280, 866}},
      {"fits but hangs over the bottom right", {600, 500, 1500, 1060}, {0, 0, 1280, 984}, {380, 424, 1280, 984}},
      {"a work area that starts below a top taskbar", {0, 0, 800, 600}, {0, 40, 1280, 1024}, {0, 40, 800, 640}},
      {"a monitor left of the primary", {-100, 10, 1250, 850}, {-1280, 0, 0, 1024}, {-1280, 10, 0, 850}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FitInArea(c.window, c.area), c.want);
  }
}

TEST(Layout, OuterForClientKeepsTheFrame) {
  // The frame is outer minus client: 520 − 504 = 16 and 230 − 191 = 39. Added to 400 × 200, that
  // gives 416 × 239.
  EXPECT_EQ(OuterForClient({100, 100, 620, 330}, {0, 0, 504, 191}, 400, 200), (Size{416, 239}));
  EXPECT_EQ(OuterForClient({0, 0, 10, 10}, {0, 0, 10, 10}, 300, 20), (Size{300, 20}));
}

TEST(Layout, EditInBox) {
  struct Case {
    Rect box;
    int32_t inset, line;
    Rect want;
    const char* why;
  };
  const Case cases[] = {
      {{10, 20, 210, 50}, 4, 16, {14, 26, 206, 44}, "centred: (30 - 16 - 2) / 2 = 6 below the top"},
      {{0, 0, 100, 19}, 3, 16, {3, 0, 97, 18}, "line + 2 just below the box height still fits"},
      {{0, 0, 100, 17}, 3, 16, {3, 2, 97, 15}, "a lower box: its height less twice the inset, plus 2"},
      {{0, 0, 100, 18}, 3, 16, {3, 2, 97, 16}, "line + 2 == box height falls back too"},
      {{0, 0, 100, 30}, 2, 0, {2, 1, 98, 29}, "an unmeasured font fills the box"},
      {{0, 0, 100, 31}, 2, 16, {2, 6, 98, 24}, "(31 - 18) / 2 truncates"},
  };
  for (const auto& c : cases) EXPECT_EQ(EditInBox(c.box, c.inset, c.line), c.want) << c.why;
}

TEST(Layout, FrameStrips) {
  using Strips = std::array<Rect, 4>;
  // The strips are ordered top, bottom, left, right, each one pixel thick.
  EXPECT_EQ(FrameStrips({10, 20, 50, 40}),
            (Strips{{{10, 20, 50, 21}, {10, 39, 50, 40}, {10, 20, 11, 40}, {49, 20, 50, 40}}}));
  // One pixel high: top and bottom strips fill the same single row.
  const Strips flat = FrameStrips({0, 5, 30, 6});
  EXPECT_EQ(flat[0], flat[1]);
  EXPECT_EQ(flat[0], (Rect{0, 5, 30, 6}));
}

TEST(Layout, TaskbarProgressStep) {
  struct Case {
    uint64_t done, total;
    TaskbarStep want;
  };
  // A total of 0 means indeterminate, and done is clamped to total.
  const Case cases[] = {
      {5, 0, {TaskbarState::kIndeterminate, 0, 0}},
      {0, 1000, {TaskbarState::kNormal, 0, 1000}},
      {400, 1000, {TaskbarState::kNormal, 400, 1000}},
      {1200, 1000, {TaskbarState::kNormal, 1000, 1000}},  // never past full
      {UINT64_MAX, UINT64_MAX, {TaskbarState::kNormal, UINT64_MAX, UINT64_MAX}},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskbarProgressStep(c.done, c.total), c.want) << c.done << "/" << c.total;
}

}  // namespace
}  // namespace qv::winui

#include "winui/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "winui/owner_draw_model.h"

namespace qv::winui {
namespace {

TEST(Palette, TheTwentyTwoValues) {
  struct Case {
    Role role;
    Color light, dark;
  };
  const Case cases[] = {
      {Role::kSurface, 0xFFFFFF, 0x221E18},     {Role::kBand, 0xFDF3DE, 0x2F2820},
      {Role::kLine, 0xE4D3AC, 0x584829},        {Role::kStripe, 0xFFF9EC, 0x282219},
      {Role::kField, 0xCFC0A2, 0x6E5C38},       {Role::kText, 0x1A1207, 0xEADFC6},
      {Role::kTextDim, 0x6B5A3C, 0xB6A788},     {Role::kControl, 0xFFFCF5, 0x3A3125},
      {Role::kControlHot, 0xFFF2D2, 0x4A3E2B},  {Role::kControlEdge, 0xD8C49A, 0x6E5C38},
      {Role::kAccent, 0xF59E00, 0xFECE01},
  };
  static_assert(std::size(cases) == kRoleCount);
  for (const auto& c : cases) {
    EXPECT_EQ(LightPalette().at(c.role), c.light) << static_cast<int>(c.role);
    EXPECT_EQ(DarkPalette().at(c.role), c.dark) << static_cast<int>(c.role);
  }
  // The named fields are the same values as the roles.
  EXPECT_EQ(LightPalette().textDim, 0x6B5A3Cu);
  EXPECT_EQ(DarkPalette().accent, 0xFECE01u);
  EXPECT_EQ(&PaletteFor(true), &DarkPalette());
  EXPECT_EQ(&PaletteFor(false), &LightPalette());
}

TEST(Palette, ColorRefSwapsRedAndBlueOnly) {
  EXPECT_EQ(ToColorRef(0xF59E00), 0x009EF5u);
  EXPECT_EQ(ToColorRef(0x123456), 0x563412u);
  EXPECT_EQ(ToColorRef(0xFF123456), 0x563412u);  // nothing above the colour survives
  static_assert(ToColorRef(ToColorRef(0xABCDEF)) == 0xABCDEF);
}

TEST(Palette, BackgroundRole) {
  EXPECT_EQ(background(ColorRole::kBand, LightPalette()), 0xFDF3DEu);
  EXPECT_EQ(background(ColorRole::kSurface, DarkPalette()), 0x221E18u);
  EXPECT_EQ(background(static_cast<ColorRole>(7), LightPalette()), 0xFFFFFFu);  // anything else: surface
}

std::array<std::byte, 8> bytes(uint64_t v) {
  std::array<std::byte, 8> out;
  std::memcpy(out.data(), &v, 8);  // little-endian, as the registry stores it
  return out;
}

TEST(Theme, AppsUseLightThemeValue) {
  struct Case {
    bool present;
    uint32_t type;
    uint64_t value;
    size_t size;
    bool dark;
    const char* why;
  };
  const Case cases[] = {
      {true, kRegDword, 0, 4, true, "0 asks for dark"},
      {true, kRegDword, 1, 4, false, "1 is light"},
      {true, kRegDword, 7, 4, false, "any non-zero value is light"},
      {true, kRegQword, 0, 8, true, "a 64-bit 0 is dark too"},
      {true, kRegQword, 1ull << 40, 8, false, "a 64-bit value with only high bits set is not 0"},
      {false, kRegDword, 0, 4, false, "missing value: light"},
      {true, 1 /* REG_SZ */, 0, 4, false, "a text value: light"},
      {true, 3 /* REG_BINARY */, 0, 4, false, "binary: light"},
      {true, kRegDword, 0, 2, false, "a short DWORD is not an integer"},
      {true, kRegQword, 0, 4, false, "a QWORD of 4 bytes is not an integer"},
  };
  for (const auto& c : cases) {
    const auto data = bytes(c.value);
    EXPECT_EQ(DarkFromAppsUseLightTheme(c.present, c.type, std::span(data.data(), c.size)), c.dark) << c.why;
  }
}

TEST(Theme, RefreshReportsOnlyChanges) {
  ThemeState theme;
  EXPECT_FALSE(theme.IsDark());  // light until decided
  bool prefers_dark = false;
  int asked = 0;
  auto ask = [&] {
    ++asked;
    return prefers_dark;
  };
  EXPECT_FALSE(theme.Refresh(ask));
  prefers_dark = true;
  EXPECT_TRUE(theme.Refresh(ask));
  EXPECT_TRUE(theme.IsDark());
  EXPECT_FALSE(theme.Refresh(ask));  // unchanged: nothing to redraw
  EXPECT_EQ(asked, 3);

  theme.SetMode(ThemeMode::kLight);  // a fixed mode never asks the system
  EXPECT_TRUE(theme.Refresh(ask));
  EXPECT_FALSE(theme.IsDark());
  theme.SetMode(ThemeMode::kDark);
  EXPECT_TRUE(theme.Refresh(ask));
  EXPECT_EQ(asked, 3);
}

TEST(OwnerDraw, ButtonStateTable) {
  struct Case {
    uint32_t item, button;
    ButtonLook want;
    const char* why;
  };
  const Case cases[] = {
      {0, 0, {Role::kControl, Role::kControlEdge, Role::kText, false}, "at rest"},
      {0, kButtonHot, {Role::kControlHot, Role::kControlEdge, Role::kText, false}, "hot"},
      {kStateSelected, 0, {Role::kControlHot, Role::kAccent, Role::kText, false}, "pressed"},
      {kStateSelected | kStateFocus, kButtonHot, {Role::kControlHot, Role::kAccent, Role::kText, true},
       "pressed with focus"},
      {kStateFocus, 0, {Role::kControl, Role::kControlEdge, Role::kText, true}, "focused at rest"},
      {kStateDisabled, 0, {Role::kBand, Role::kLine, Role::kTextDim, false}, "disabled"},
      {kStateDisabled | kStateFocus | kStateSelected, kButtonHot, {Role::kBand, Role::kLine, Role::kTextDim, false},
       "disabled wins over every other state, and never shows a focus frame"},
  };
  for (const auto& c : cases) EXPECT_EQ(LookOfButton(c.item, c.button), c.want) << c.why;
}

TEST(OwnerDraw, ComboItemLook) {
  EXPECT_EQ(LookOfComboItem(0), (ComboItemLook{Role::kControl, Role::kText}));
  EXPECT_EQ(LookOfComboItem(kStateSelected), (ComboItemLook{Role::kControlHot, Role::kText}));
  EXPECT_EQ(LookOfComboItem(kStateDisabled | kStateSelected), (ComboItemLook{Role::kControlHot, Role::kTextDim}));
}

TEST(OwnerDraw, ArrowRows) {
  const Rect box{100, 0, 118, 20};  // centre (109, 10)
  const std::array<ArrowRow, 4> up{{{8, 108, 110}, {9, 107, 111}, {10, 106, 112}, {11, 105, 113}}};
  const std::array<ArrowRow, 4> down{{{8, 105, 113}, {9, 106, 112}, {10, 107, 111}, {11, 108, 110}}};
  EXPECT_EQ(SortArrowRows(box, true), up);
  EXPECT_EQ(SortArrowRows(box, false), down);
  // Odd sums truncate: centre (2, 2) for a 5 × 5 box at the origin.
  EXPECT_EQ(SortArrowRows({0, 0, 5, 5}, false)[0], (ArrowRow{0, -2, 6}));
}

TEST(OwnerDraw, ArrowBoxWidth) {
  struct Case {
    int dpi;
    int32_t client, want;
  };
  const Case cases[] = {
      {96, 200, 18}, {72, 200, 18},  // never smaller than at 96
      {144, 200, 27}, {120, 200, 22}, {192, 200, 36},
      {96, 12, 12},  // a combo narrower than the box: the whole face
      {144, 20, 20},
  };
  for (const auto& c : cases) EXPECT_EQ(ArrowBoxWidth(c.dpi, c.client), c.want) << c.dpi << " " << c.client;
}

TEST(OwnerDraw, TextFormats) {
  // DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, and
  // DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS.
  EXPECT_EQ(kButtonLabelFormat, 0x1u | 0x4u | 0x20u | 0x8000u);
  EXPECT_EQ(kComboTextFormat, 0x4u | 0x20u | 0x800u | 0x8000u);
}

}  // namespace
}  // namespace qv::winui

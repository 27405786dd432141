/*
 * Holds the two fixed palettes and looks up a colour by role. Turns the registry's
 * AppsUseLightTheme value into a dark-or-light answer. Keeps the chosen mode and the theme in
 * effect under one mutex.
 */
#include "winui/palette.h"

#include <cstring>

namespace qv::winui {

// Every Role has a case; a value outside the enum falls back to surface.
Color Palette::at(Role role) const {
  switch (role) {
    case Role::kSurface: return surface;
    case Role::kBand: return band;
    case Role::kLine: return line;
    case Role::kStripe: return stripe;
    case Role::kField: return field;
    case Role::kText: return text;
    case Role::kTextDim: return textDim;
    case Role::kControl: return control;
    case Role::kControlHot: return controlHot;
    case Role::kControlEdge: return controlEdge;
    case Role::kAccent: return accent;
  }
  return surface;
}

const Palette& LightPalette() {
  // Built once on first call; the values follow Palette's member order.
  static const Palette p{0xFFFFFF, 0xFDF3DE, 0xE4D3AC, 0xFFF9EC, 0xCFC0A2, 0x1A1207,
                         0x6B5A3C, 0xFFFCF5, 0xFFF2D2, 0xD8C49A, 0xF59E00};
  return p;
}

const Palette& DarkPalette() {
  static const Palette p{0x221E18, 0x2F2820, 0x584829, 0x282219, 0x6E5C38, 0xEADFC6,
                         0xB6A788, 0x3A3125, 0x4A3E2B, 0x6E5C38, 0xFECE01};
  return p;
}

Color background(ColorRole role, const Palette& p) { return role == ColorRole::kBand ? p.band : p.surface; }

// Only a 4-byte DWORD or an 8-byte QWORD is read, and only 0 means dark. A 1, a REG_SZ or a 3-byte
// DWORD all give light.
bool DarkFromAppsUseLightTheme(bool present, uint32_t type, std::span<const std::byte> data) {
  if (!present) return false;
  uint64_t value = 0;
  if (type == kRegDword && data.size() == 4) {
    uint32_t v = 0;
    std::memcpy(&v, data.data(), 4);
    value = v;
  } else if (type == kRegQword && data.size() == 8) {
    std::memcpy(&value, data.data(), 8);
  } else {
    return false;
  }
  return value == 0;
}

bool ThemeState::IsDark() const {
  std::lock_guard lock(mu_);
  return dark_;
}

// SetMode only stores the mode, and dark_ follows it on the next Refresh. Refresh returns false
// when the outcome equals the current theme, such as kDark while already dark.
bool ThemeState::Refresh(const std::function<bool()>& prefers_dark) {
  std::lock_guard lock(mu_);
  bool dark = false;
  switch (mode_) {
    case ThemeMode::kLight: dark = false; break;
    case ThemeMode::kDark: dark = true; break;
    case ThemeMode::kFollowSystem: dark = prefers_dark(); break;
  }
  if (dark == dark_) return false;
  dark_ = dark;
  return true;
}

void ThemeState::SetMode(ThemeMode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

}  // namespace qv::winui

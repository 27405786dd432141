// The two colour palettes of the toolkit and the light-or-dark decision.
//
// Colours are 0x00RRGGBB everywhere in the toolkit and become the system's
// colour value (red in the low byte) only at the drawing call (ToColorRef).
// Every painting routine asks ThemeIsDark() when it paints and copies the
// matching palette, so a repaint after a change shows the new colours.
//
// The portable part (palettes, roles, the registry value's meaning, the
// theme state) is tested natively; the brush cache and painters below it
// are Windows only and run on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::winui {

using Color = uint32_t;  // 0x00RRGGBB

// The eleven roles, in the palette's order.
enum class Role : int {
  kSurface, kBand, kLine, kStripe, kField, kText, kTextDim, kControl, kControlHot, kControlEdge, kAccent,
};
inline constexpr int kRoleCount = 11;

struct Palette {
  Color surface, band, line, stripe, field, text, textDim, control, controlHot, controlEdge, accent;
  Color at(Role role) const;
};

const Palette& LightPalette();
const Palette& DarkPalette();
inline const Palette& PaletteFor(bool dark) { return dark ? DarkPalette() : LightPalette(); }

// 0x00RRGGBB to the system's 0x00BBGGRR.
constexpr uint32_t ToColorRef(Color c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Background role of a static child whose colours its window supplies.
enum class ColorRole : int { kSurface = 0, kBand = 1 };
// The role's colour in a palette: band for kBand, surface for anything else.
Color background(ColorRole role, const Palette& p);

enum class ThemeMode : int { kFollowSystem = 0, kLight = 1, kDark = 2 };

// Registry value types that carry "AppsUseLightTheme".
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegQword = 11;

// Whether a read of "AppsUseLightTheme" asks for dark: only an integer value
// (a 4-byte REG_DWORD or an 8-byte REG_QWORD, little-endian) that is 0. A
// missing value (present false), another type or size means light.
bool DarkFromAppsUseLightTheme(bool present, uint32_t type, std::span<const std::byte> data);

// The theme in effect, guarded by its own lock. Light until the first
// Refresh.
class ThemeState {
 public:
  bool IsDark() const;
  // Decides again (mode, else prefers_dark(), called under the lock) and
  // reports whether the theme in effect changed.
  bool Refresh(const std::function<bool()>& prefers_dark);
  void SetMode(ThemeMode mode);

 private:
  mutable std::mutex mu_;
  ThemeMode mode_ = ThemeMode::kFollowSystem;
  bool dark_ = false;
};

#ifdef _WIN32
// The process's theme (Windows side).
bool ThemeIsDark();
inline const Palette& currentPalette() { return PaletteFor(ThemeIsDark()); }
// Reads the preference again; true when the theme in effect changed.
bool refreshTheme();
// The user's app-mode preference from HKEY_CURRENT_USER.
bool systemPrefersDark();
// One solid brush per colour value for the life of the process.
HBRUSH solidBrush(COLORREF color);
void fillRect(HDC dc, const RECT& r, COLORREF color);
// A one-pixel frame just inside r.
void frameRect(HDC dc, const RECT& r, COLORREF color);
// Dark or light title bar for the theme in effect; failures are ignored.
void applyTitleBarTheme(HWND hwnd);
#endif

}  // namespace qv::winui

// Where the toolkit's own windows put their controls: the progress window,
// the password dialog and the conflict dialog. Pure functions of the client
// size and the window's DPI, so every number is tested without a screen; the
// Win32 side only moves controls to these places and paints these bands.
#pragma once

#include <optional>

#include "winui/layout.h"

namespace qv::winui::detail {

// Places are client rectangles; lengths are scaled with ScaleLength.
using Place = Rect;

// The progress window.
inline constexpr int kProgressWidth = 520, kProgressHeight = 230;  // outer size at 96 DPI
inline constexpr int kProgressBandHeight = 54;                     // the bottom band at 96 DPI

struct ProgressLayout {
  Place bar;
  Place lines[3];
  Place cancel;
  std::optional<Place> background;  // none once the Background button was removed
  bool operator==(const ProgressLayout&) const = default;
};
ProgressLayout progressLayout(int width, int height, int dpi, bool has_background);

// The bar runs from 0 to kProgressRange. A fraction is clamped to 0..1 and
// truncated; NaN counts as 0 (converting it to an integer is undefined).
inline constexpr int kProgressRange = 1000;
int barPosition(double fraction);

// The password dialog: its client size and its places. The edit itself is
// placed inside editBox by the font's height at run time.
inline constexpr int kPasswordWidth = 420, kPasswordBandHeight = 52, kPasswordEditInset = 4;
struct PasswordLayout {
  Place label;
  Place editBox;
  Place ok;
  Place cancel;
  bool operator==(const PasswordLayout&) const = default;
};
int passwordClientHeight(int dpi);
// None when either side is below 1 (a minimised or not yet sized window).
std::optional<PasswordLayout> passwordLayout(int width, int height, int dpi);

// The conflict dialog. Buttons are in the order of conflictButtons (the
// first one rightmost).
inline constexpr int kConflictWidth = 560, kConflictBandHeight = 52;
struct ConflictLayout {
  Place lines[3];
  Place applyToAll;
  Place buttons[3];
  bool operator==(const ConflictLayout&) const = default;
};
int conflictClientHeight(int dpi);
std::optional<ConflictLayout> conflictLayout(int width, int height, int dpi);

}  // namespace qv::winui::detail

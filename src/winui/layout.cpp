/*
 * Pure integer geometry with no state: the Win32 side reads rectangles, these functions decide
 * sizes and positions, and the Win32 side applies them.
 */
#include "winui/layout.h"

#include <algorithm>

namespace qv::winui {

int32_t ScaleLength(int32_t v, int dpi) {
  // Integer arithmetic is the exact product; a floating factor such as
  // 110 / 96 could land a hair below a whole number and lose a pixel.
  return static_cast<int32_t>(static_cast<int64_t>(v) * dpi / kBaseDPI);
}

bool MonitorSize(int32_t width, int32_t height, int dpi, Size* out) {
  // Nothing to do at 96 DPI, with an unknown DPI, or for a size below 1, so the caller skips the
  // move.
  if (dpi < 1 || dpi == kBaseDPI || width < 1 || height < 1) return false;
  *out = {ScaleLength(width, dpi), ScaleLength(height, dpi)};
  return true;
}

int32_t ScaleFontHeight(int32_t height, int dpi, int base_dpi) {
  if (height == 0 || base_dpi <= 0) return height;
  // Example: −12 read at 96 becomes −15 at 120, truncated toward zero.
  return static_cast<int32_t>(static_cast<int64_t>(height) * dpi / base_dpi);
}

Point CenterIn(const Rect& area, const Rect& window) {
  return {area.left + (area.Width() - window.Width()) / 2, area.top + (area.Height() - window.Height()) / 2};
}

Point KeepOnScreen(Point at, const Rect& window, const Rect& screen) {
  auto fit = [](int32_t pos, int32_t size, int32_t lo, int32_t hi) {
    // The far edge is fitted first and the near edge last, so a window too large ends up at lo.
    // Example: a window 1200 wide at x = 100 on a screen from 0 to 1000 goes to −200, then to 0.
    if (pos + size > hi) pos = hi - size;
    return pos < lo ? lo : pos;
  };
  return {fit(at.x, window.Width(), screen.left, screen.right), fit(at.y, window.Height(), screen.top, screen.bottom)};
}

Rect FitInArea(const Rect& window, const Rect& area) {
  // The size is clamped before the position, so KeepOnScreen always has a window that fits.
  const int32_t width = window.Width() < area.Width() ? window.Width() : area.Width();
  const int32_t height = window.Height() < area.Height() ? window.Height() : area.Height();
  const Rect sized{window.left, window.top, window.left + width, window.top + height};
  const Point at = KeepOnScreen({window.left, window.top}, sized, area);
  return {at.x, at.y, at.x + width, at.y + height};
}

Size OuterForClient(const Rect& outer, const Rect& client, int32_t width, int32_t height) {
  return {width + (outer.Width() - client.Width()), height + (outer.Height() - client.Height())};
}

Rect EditInBox(const Rect& box, int32_t inset, int32_t line) {
  const int32_t box_height = box.Height();
  if (line < 1 || line + 2 >= box_height) line = box_height - 2 * inset;
  const int32_t x = box.left + inset;
  const int32_t y = box.top + (box_height - line - 2) / 2;
  return {x, y, x + box.Width() - 2 * inset, y + line + 2};
}

std::array<Rect, 4> FrameStrips(const Rect& r) {
  return {{{r.left, r.top, r.right, r.top + 1},
           {r.left, r.bottom - 1, r.right, r.bottom},
           {r.left, r.top, r.left + 1, r.bottom},
           {r.right - 1, r.top, r.right, r.bottom}}};
}

TaskbarStep TaskbarProgressStep(uint64_t done, uint64_t total) {
  // With no total there is nothing to measure against, so the bar is shown as indeterminate.
  if (total == 0) return {TaskbarState::kIndeterminate, 0, 0};
  return {TaskbarState::kNormal, std::min(done, total), total};
}

}  // namespace qv::winui

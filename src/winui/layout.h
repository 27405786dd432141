// Sizes, positions and the taskbar mapping of the toolkit's windows, as pure
// arithmetic so every platform tests it. Lengths are given at 96 DPI and
// scaled by dpi / 96, truncated toward zero; rectangles are left, top,
// right, bottom with right and bottom exclusive, as Windows keeps them.
#pragma once

#include <array>
#include <cstdint>

namespace qv::winui {

inline constexpr int kBaseDPI = 96;

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// v at 96 DPI in pixels at dpi (dpi / 96 exactly, then truncated toward
// zero: 18 at 120 DPI is 22).
int32_t ScaleLength(int32_t v, int dpi);

// A layout pass's length scaler; the factor is fixed when it is made.
struct Scaler {
  int dpi = kBaseDPI;
  int32_t operator()(int32_t v) const { return ScaleLength(v, dpi); }
};

// The outer size a new window takes at dpi, or nothing to do (dpi 96 or
// unknown, or a size below 1) when it keeps the size it was created with.
bool MonitorSize(int32_t width, int32_t height, int dpi, Size* out);

// A font height (usually negative: a character height) read at base_dpi,
// for dpi; unchanged when either height or base_dpi says nothing.
int32_t ScaleFontHeight(int32_t height, int dpi, int base_dpi);

// Where a window of the given outer rectangle goes to sit centred in area;
// a window larger than the area starts left of or above its corner.
Point CenterIn(const Rect& area, const Rect& window);

// Moves a window placed at `at` so that all of it lies in `screen`; a
// window larger than the screen starts at the screen's corner, so its title
// bar stays reachable.
Point KeepOnScreen(Point at, const Rect& window, const Rect& screen);

// The rectangle a new window takes to lie wholly in area (a monitor's work
// area): no larger than it, moved in where it hangs over an edge.
Rect FitInArea(const Rect& window, const Rect& area);

// The outer size that gives a window the client size width × height, from
// its current outer and client rectangles.
Size OuterForClient(const Rect& outer, const Rect& client, int32_t width, int32_t height);

// The place of a single-line edit centred vertically in a drawn box, given
// the text height of its font (line below 1: unknown).
Rect EditInBox(const Rect& box, int32_t inset, int32_t line);

// The four one-pixel strips of a frame just inside r: top, bottom, left,
// right (in a rectangle one pixel high, top and bottom are the same row).
std::array<Rect, 4> FrameStrips(const Rect& r);

// Taskbar button progress: the system's progress flags.
enum class TaskbarState : int { kNoProgress = 0, kIndeterminate = 1, kNormal = 2, kError = 4 };

// What one SetTaskbarProgress call shows: the state, and when it is
// kNormal, the value out of total (done clamped to total).
struct TaskbarStep {
  TaskbarState state = TaskbarState::kNoProgress;
  uint64_t done = 0, total = 0;
  bool operator==(const TaskbarStep&) const = default;
};
TaskbarStep TaskbarProgressStep(uint64_t done, uint64_t total);

}  // namespace qv::winui

// Where the archive list window puts its chrome: tool buttons, encoding box,
// search box, status line, folder tree and the list. A pure function of the
// client size, the DPI and which chrome exists, so every number is tested
// without a screen. Every length is a 96-DPI length scaled and truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "winui/layout.h"

namespace qv::winui::detail {

// The chrome as the layout sees it.
struct listChromeShape {
  std::vector<int32_t> toolWidths;  // 96-DPI widths; 0 or less means 74
  bool encodings = false;
  bool search = false;
  bool status = false;
  bool folders = false;
};

struct listWindowLayout {
  int32_t barHeight = 0;         // 0: no top bar
  std::vector<Rect> tools;       // empty without a bar: the tools are not placed
  Rect encodeLabel, encode;      // the box's rectangle holds its opened drop-down
  Rect searchLabel, searchFrame; // the edit sits inside the frame
  Rect status;
  Rect treeFrame, tree;          // the frame's last column is the separator
  Rect list;
  bool operator==(const listWindowLayout&) const = default;
};

inline constexpr int32_t kListBarHeight = 36, kListControlHeight = 26, kListStatusHeight = 26;
inline constexpr int32_t kListPad = 10, kListToolWidth = 74, kListLabelWidth = 48;
inline constexpr int32_t kListEncodeWidth = 200, kListSearchMax = 240, kListSearchMin = 60;
inline constexpr int32_t kListTreeWidth = 220, kListSearchInset = 4;

// None when width or height is below 1 (a minimised window).
std::optional<listWindowLayout> layoutListWindow(int32_t width, int32_t height, int dpi,
                                                 const listChromeShape& shape);

}  // namespace qv::winui::detail

/*
 * Computes every child rectangle of the archive list window from the client size, DPI and chrome
 * shape: a top bar holding the tools, then the encoding label and box, with the search label and
 * box pinned to the right edge; a status strip at the bottom; and the tree and list sharing the
 * space between.
 */
#include "winui/list_window_layout.h"

#include <algorithm>

namespace qv::winui::detail {

namespace {

Rect At(int32_t x, int32_t y, int32_t w, int32_t h) { return {x, y, x + w, y + h}; }

}  // namespace

std::optional<listWindowLayout> layoutListWindow(int32_t width, int32_t height, int dpi,
                                                 const listChromeShape& shape) {
  if (width < 1 || height < 1) return std::nullopt;
  const Scaler s{dpi < 1 ? kBaseDPI : dpi};
  listWindowLayout out;
  const int32_t pad = s(kListPad), h = s(kListControlHeight);
  const bool bar = shape.encodings || shape.search;
  out.barHeight = bar ? s(kListBarHeight) : 0;
  // Centres controls in the bar: at 96 DPI, (36 - 26 - 1) / 2 = 4.
  const int32_t y = (out.barHeight - h - 1) / 2;

  int32_t x = pad;
  if (bar) {
    for (int32_t base : shape.toolWidths) {
      int32_t w = s(base);
      // A base of zero or less scales below 1 and falls back to the default tool width.
      if (w < 1) w = s(kListToolWidth);
      out.tools.push_back(At(x, y, w, h));
      x += w + s(4);
    }
    // Widens the gap after the last tool from 4 to 16.
    x += s(16) - s(4);
  }
  if (shape.encodings) {
    out.encodeLabel = At(x, y, s(kListLabelWidth), h);
    const int32_t box = x + s(6) + s(kListLabelWidth);
    // The box's height is its opened drop-down: ten control heights.
    out.encode = At(box, y, s(kListEncodeWidth), 10 * h);
    x = box + s(kListEncodeWidth) + pad;
  }
  if (shape.search) {
    const int32_t right = width - pad;
    const int32_t room = right - x - s(kListLabelWidth) - s(6);
    // Clamps the box between 60 and 240 at 96 DPI: a room of 114 gives 114, a room of 30 gives 60.
    const int32_t box_width = std::max(std::min(room, s(kListSearchMax)), s(kListSearchMin));
    const int32_t left = right - box_width;
    out.searchLabel = At(left - s(6) - s(kListLabelWidth), y, s(kListLabelWidth), h);
    out.searchFrame = {left, y, right, y + h};
  }
  int32_t area_end = height;
  if (shape.status) {
    out.status = At(pad, height - s(kListStatusHeight) + 1, width - 2 * pad, s(kListStatusHeight) - 1);
    area_end = height - s(kListStatusHeight);
  }
  // A client lower than the bar and status line leaves the list no room,
  // never a negative height.
  const int32_t top = out.barHeight, bottom = std::max(area_end, top);
  int32_t tree = 0;
  if (shape.folders) {
    tree = std::min(width / 2, s(kListTreeWidth));
    out.treeFrame = {0, top, tree, bottom};
    out.tree = At(0, top, std::max(tree - 1, 0), bottom - top);
  }
  out.list = At(tree, top, width - tree, bottom - top);
  return out;
}

}  // namespace qv::winui::detail

// The decisions of the owner-drawn controls, apart from the drawing: which
// palette roles a button or combo item uses in which state, the arrow
// glyph's rows and the closed combo's arrow box. Portable and tested
// natively; owner_draw.h paints with them.
#pragma once

#include <array>
#include <cstdint>

#include "winui/layout.h"
#include "winui/palette.h"

namespace qv::winui {

// DrawTextW formats.
inline constexpr uint32_t kButtonLabelFormat = 32805;  // centred, vertically centred, one line, end ellipsis
inline constexpr uint32_t kComboTextFormat = 34852;    // left, vertically centred, one line, no prefix, ellipsis

// Owner-draw item states and the button's hot state.
inline constexpr uint32_t kStateSelected = 0x1;
inline constexpr uint32_t kStateDisabled = 0x4;
inline constexpr uint32_t kStateFocus = 0x10;
inline constexpr uint32_t kButtonHot = 0x200;

struct ButtonLook {
  Role face, edge, text;
  bool focusFrame;  // a second frame in accent 2 pixels in
  bool operator==(const ButtonLook&) const = default;
};
// item_state: the owner-draw item state; button_state: BM_GETSTATE.
ButtonLook LookOfButton(uint32_t item_state, uint32_t button_state);

struct ComboItemLook {
  Role face, text;
  bool operator==(const ComboItemLook&) const = default;
};
ComboItemLook LookOfComboItem(uint32_t item_state);

// One 1-pixel row of the arrow glyph: x from left to right (exclusive) at y.
struct ArrowRow {
  int32_t y, left, right;
  bool operator==(const ArrowRow&) const = default;
};
// The four rows of the sort / drop-down arrow centred in box (widths 2, 4,
// 6, 8 from the top for up; 8, 6, 4, 2 for down). The arrow is not scaled.
std::array<ArrowRow, 4> SortArrowRows(const Rect& box, bool up);

// Width of the closed combo's arrow box: 18 pixels scaled up (never down)
// to dpi, at most the client width.
int32_t ArrowBoxWidth(int dpi, int32_t client_width);

}  // namespace qv::winui

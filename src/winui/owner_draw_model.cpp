/*
 * Turns owner-draw state bits into palette roles, and computes the arrow glyph's rows and the
 * closed combo's arrow box width for the painters to use.
 */
#include "winui/owner_draw_model.h"

#include <algorithm>

namespace qv::winui {

// Disabled wins over every other bit and drops the focus frame. Pressed (selected) comes next,
// with an accent edge. Otherwise BM_GETSTATE's hot bit picks the face.
ButtonLook LookOfButton(uint32_t item_state, uint32_t button_state) {
  if (item_state & kStateDisabled) return {Role::kBand, Role::kLine, Role::kTextDim, false};
  const bool focus = (item_state & kStateFocus) != 0;
  if (item_state & kStateSelected) return {Role::kControlHot, Role::kAccent, Role::kText, focus};
  const Role face = (button_state & kButtonHot) ? Role::kControlHot : Role::kControl;
  return {face, Role::kControlEdge, Role::kText, focus};
}

ComboItemLook LookOfComboItem(uint32_t item_state) {
  return {(item_state & kStateSelected) ? Role::kControlHot : Role::kControl,
          (item_state & kStateDisabled) ? Role::kTextDim : Role::kText};
}

// Rows start 2 pixels above the centre. For example, box {0,0,20,10} pointing up gives y 3 to 6,
// with x from 9..11 widening to 6..14.
std::array<ArrowRow, 4> SortArrowRows(const Rect& box, bool up) {
  const int32_t cx = (box.left + box.right) / 2;
  const int32_t cy = (box.top + box.bottom) / 2;
  std::array<ArrowRow, 4> rows{};
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t w = up ? k + 1 : 4 - k;
    rows[k] = {cy - 2 + k, cx - w, cx + w};
  }
  return rows;
}

int32_t ArrowBoxWidth(int dpi, int32_t client_width) {
  const int32_t width = dpi <= kBaseDPI ? 18 : ScaleLength(18, dpi);
  return std::min(width, client_width);
}

}  // namespace qv::winui

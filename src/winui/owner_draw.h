// Push buttons and the combo box drawn by the toolkit in the palette in
// effect (the system's themed controls ignore the colours a window hands
// out). UI thread only; the state decisions are in owner_draw_model.h.
#pragma once

#include <windows.h>

#include <string>

#include "winui/owner_draw_model.h"
#include "winui/palette.h"

namespace qv::winui {

// Turns a push button into an owner-drawn one (its parent's WM_DRAWITEM
// paints it); call right after creating it.
void makeOwnerDrawn(HWND button);
// Visual styles off for one control, so its parent's static colours apply.
void dropVisualStyle(HWND hwnd);
// Paints the closed face and drop-down list of a drop-down-list combo box
// with owner-drawn fixed items that keep their strings.
void drawComboOurselves(HWND combo);

bool drawOwnerButton(const DRAWITEMSTRUCT& item);
bool drawOwnerCombo(const DRAWITEMSTRUCT& item);
std::string comboItemText(HWND combo, int index);

// Draws text (UTF-8) in the control's font (else the message font) with a
// transparent background; an empty text or one holding a NUL draws nothing.
void drawText(HDC dc, HWND control, const std::string& text, const RECT& r, Color color, UINT format);
// The control's own window text through drawText.
void drawLabel(HDC dc, HWND control, const RECT& r, Color color, UINT format);
// The arrow glyph of the closed combo and the list header's sort mark.
void drawSortArrow(HDC dc, const RECT& box, bool up, Color color);

}  // namespace qv::winui

/*
 * Paints owner-drawn buttons and combo items reached from WM_DRAWITEM through Window::drawItem,
 * and paints a subclassed combo's closed face and list colours itself. Each painter takes the
 * palette in effect when it runs and its role choices from owner_draw_model, then draws with
 * fillRect, frameRect and drawText, which selects the control's font and puts the previous one
 * back afterwards.
 */
#include <windows.h>
#include <commctrl.h>

#include <mutex>

#include "base/utf.h"
#include "winui/dpi.h"
#include "winui/owner_draw.h"
#include "winui/procs_win32.h"
#include "winui/window.h"

namespace qv::winui {

namespace {

// SetWindowSubclass keys the subclass by this id together with comboSubclassProc, and
// RemoveWindowSubclass needs the same pair.
constexpr UINT_PTR kComboSubclassId = 2;

RECT toRECT(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

LRESULT CALLBACK comboSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR ref) noexcept;

// Fills and frames the whole client and draws a down arrow in the right-hand arrow box. It then
// draws the selected item's text between a 5-pixel left inset and 2 pixels short of the arrow box.
// With no selection (CB_GETCURSEL gives -1), only the face and arrow appear.
void paintClosedCombo(HWND combo, HDC dc) {
  Procs& p = procs();
  const Palette& pal = currentPalette();
  RECT client{};
  p.GetClientRect(combo, &client);
  fillRect(dc, client, ToColorRef(pal.control));
  frameRect(dc, client, ToColorRef(pal.field));
  const int32_t arrow_width = ArrowBoxWidth(dpiForHwnd(combo), client.right - client.left);
  const RECT arrow_box{client.right - arrow_width, client.top, client.right, client.bottom};
  drawSortArrow(dc, arrow_box, false, pal.textDim);
  const auto selected = static_cast<int>(p.SendMessageW(combo, CB_GETCURSEL, 0, 0));
  if (selected < 0) return;
  const RECT text_box{client.left + 5, client.top, arrow_box.left - 2, client.bottom};
  drawText(dc, combo, comboItemText(combo, selected), text_box, pal.text, kComboTextFormat);
}

LRESULT CALLBACK comboSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR ref) noexcept {
  (void)id;
  (void)ref;
  Procs& p = procs();
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      if (HDC dc = p.BeginPaint(hwnd, &ps)) {
        paintClosedCombo(hwnd, dc);
        p.EndPaint(hwnd, &ps);
      }
      return 0;
    }
    // Nothing needs erasing because WM_PAINT fills the whole client.
    case WM_ERASEBKGND:
      return 1;
    // Colours the drop-down list's background and text. The brush comes from the process-long
    // cache, so it is not freed here.
    case WM_CTLCOLORLISTBOX: {
      const Palette& pal = currentPalette();
      auto dc = reinterpret_cast<HDC>(wparam);
      p.SetBkColor(dc, ToColorRef(pal.control));
      p.SetTextColor(dc, ToColorRef(pal.text));
      return reinterpret_cast<LRESULT>(solidBrush(ToColorRef(pal.control)));
    }
    // The subclass removes itself and still passes WM_DESTROY on to the default processing.
    case WM_DESTROY:
      p.RemoveWindowSubclass(hwnd, comboSubclassProc, kComboSubclassId);
      break;
    default:
      break;
  }
  return p.DefSubclassProc(hwnd, msg, wparam, lparam);
}

}  // namespace

// The low four style bits hold the button type, so they are cleared before BS_OWNERDRAW is set.
void makeOwnerDrawn(HWND button) {
  Procs& p = procs();
  const LONG_PTR style = p.GetWindowLongPtrW(button, GWL_STYLE);
  p.SetWindowLongPtrW(button, GWL_STYLE, (style & ~LONG_PTR{0xF}) | BS_OWNERDRAW);
}

void dropVisualStyle(HWND hwnd) { procs().SetWindowTheme(hwnd, L"", L""); }

void drawComboOurselves(HWND combo) { procs().SetWindowSubclass(combo, comboSubclassProc, kComboSubclassId, 0); }

bool Window::drawItem(const DRAWITEMSTRUCT* item) {
  if (item == nullptr) return false;
  if (item->CtlType == ODT_BUTTON) return drawOwnerButton(*item);
  if (item->CtlType == ODT_COMBOBOX) return drawOwnerCombo(*item);
  return false;
}

// BM_GETSTATE supplies the hot bit that the item state lacks. For rcItem {0,0,80,24}, the focus
// frame is {2,2,78,22}.
bool drawOwnerButton(const DRAWITEMSTRUCT& item) {
  const Palette& pal = currentPalette();
  const auto button_state = static_cast<uint32_t>(procs().SendMessageW(item.hwndItem, BM_GETSTATE, 0, 0));
  const ButtonLook look = LookOfButton(item.itemState, button_state);
  fillRect(item.hDC, item.rcItem, ToColorRef(pal.at(look.face)));
  frameRect(item.hDC, item.rcItem, ToColorRef(pal.at(look.edge)));
  if (look.focusFrame) {
    const RECT inner{item.rcItem.left + 2, item.rcItem.top + 2, item.rcItem.right - 2, item.rcItem.bottom - 2};
    frameRect(item.hDC, inner, ToColorRef(pal.accent));
  }
  drawLabel(item.hDC, item.hwndItem, item.rcItem, pal.at(look.text), kButtonLabelFormat);
  return true;
}

bool drawOwnerCombo(const DRAWITEMSTRUCT& item) {
  const Palette& pal = currentPalette();
  const ComboItemLook look = LookOfComboItem(item.itemState);
  fillRect(item.hDC, item.rcItem, ToColorRef(pal.at(look.face)));
  const auto index = static_cast<int>(item.itemID);
  // An itemID of -1 paints only the face.
  if (index < 0) return true;
  const std::string text = comboItemText(item.hwndItem, index);
  if (text.empty()) return true;
  const RECT r{item.rcItem.left + 4, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
  drawText(item.hDC, item.hwndItem, text, r, pal.at(look.text), kComboTextFormat);
  return true;
}

// CB_GETLBTEXTLEN excludes the terminator, so a length of 5 gets a 6-wide buffer. The result is
// cut at its first NUL. CB_ERR or a zero length gives an empty string.
std::string comboItemText(HWND combo, int index) {
  Procs& p = procs();
  const auto length = static_cast<int>(p.SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
  if (length <= 0) return {};
  std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
  const auto got = static_cast<int>(
      p.SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data())));
  if (got < 0) return {};
  buffer.resize(buffer.find(L'\0') == std::wstring::npos ? buffer.size() : buffer.find(L'\0'));
  return utf::FromWide(buffer);
}

// DrawTextW gets -1 as the length and so stops at the first NUL, which is why such text is
// refused. DrawTextW takes a non-const rect, so r is copied into box.
void drawText(HDC dc, HWND control, const std::string& text, const RECT& r, Color color, UINT format) {
  if (text.empty() || text.find('\0') != std::string::npos) return;
  Procs& p = procs();
  HGDIOBJ replaced = nullptr;
  if (HFONT font = controlFont(control)) replaced = p.SelectObject(dc, font);
  p.SetBkMode(dc, TRANSPARENT);
  p.SetTextColor(dc, ToColorRef(color));
  std::wstring wide = utf::ToWide(text);
  RECT box = r;
  p.DrawTextW(dc, wide.c_str(), -1, &box, format);
  if (replaced != nullptr) p.SelectObject(dc, replaced);
}

void drawLabel(HDC dc, HWND control, const RECT& r, Color color, UINT format) {
  drawText(dc, control, windowText(control), r, color, format);
}

// Each row becomes a fill one pixel high.
void drawSortArrow(HDC dc, const RECT& box, bool up, Color color) {
  const COLORREF ref = ToColorRef(color);
  for (const ArrowRow& row : SortArrowRows(Rect{box.left, box.top, box.right, box.bottom}, up)) {
    fillRect(dc, toRECT(Rect{row.left, row.y, row.right, row.y + 1}), ref);
  }
}

}  // namespace qv::winui

/*
 * Reads the user's app theme from the registry and keeps the process's theme state. Painting goes
 * through cached solid brushes, one per colour, which fillRect and frameRect share. Title bars
 * follow the dark setting through DWM.
 */
#include <windows.h>

#include <mutex>
#include <span>
#include <unordered_map>

#include "winui/layout.h"
#include "winui/palette.h"
#include "winui/procs_win32.h"

namespace qv::winui {

namespace {

ThemeState& themeState() {
  static ThemeState state;
  return state;
}

std::mutex brushMu;
std::unordered_map<COLORREF, HBRUSH> brushes;  // guarded by brushMu; never freed

}  // namespace

bool ThemeIsDark() { return themeState().IsDark(); }

bool refreshTheme() { return themeState().Refresh(systemPrefersDark); }

bool systemPrefersDark() {
  Procs& p = procs();
  HKEY key = nullptr;
  if (p.RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    // A missing key counts as the light theme.
    return false;
  }
  std::byte data[8] = {};
  DWORD type = 0;
  DWORD size = sizeof data;
  // A value larger than any integer answers ERROR_MORE_DATA: not present.
  const LSTATUS status =
      p.RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  p.RegCloseKey(key);
  // Only the bytes actually written are passed on; a failed read passes an empty span with present
  // false.
  const bool present = status == ERROR_SUCCESS && size <= sizeof data;
  return DarkFromAppsUseLightTheme(present, type, std::span<const std::byte>(data, present ? size : 0));
}

HBRUSH solidBrush(COLORREF color) {
  std::lock_guard lock(brushMu);
  // operator[] inserts a null slot the first time a colour is used.
  HBRUSH& slot = brushes[color];
  // A failed creation leaves the slot null, so the next call for that colour tries again.
  if (slot == nullptr) slot = procs().CreateSolidBrush(color);
  return slot;
}

void fillRect(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = solidBrush(color);
  procs().FillRect(dc, &r, brush);
}

void frameRect(HDC dc, const RECT& r, COLORREF color) {
  // Each strip of the outline from FrameStrips is filled with the same cached brush.
  for (const Rect& s : FrameStrips(Rect{r.left, r.top, r.right, r.bottom})) {
    fillRect(dc, RECT{s.left, s.top, s.right, s.bottom}, color);
  }
}

void applyTitleBarTheme(HWND hwnd) {
  auto* set = procs().DwmSetWindowAttribute;
  const BOOL dark = ThemeIsDark() ? TRUE : FALSE;
  // 20 is the attribute's number since Windows 10 20H1; earlier releases
  // knew the same setting as 19.
  if (FAILED(set(hwnd, 20, &dark, sizeof dark))) set(hwnd, 19, &dark, sizeof dark);
}

}  // namespace qv::winui

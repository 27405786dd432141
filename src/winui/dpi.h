// DPI awareness, the message font at every DPI, control texts and the small
// placement helpers of the toolkit's windows (the Window methods are in
// window.h). UI thread only. The arithmetic lives in layout.h.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "winui/window.h"

namespace qv::winui {

// Which step of the awareness chain took effect.
enum class DpiAwareness {
  kPerMonitorV2,  // SetProcessDpiAwarenessContext(-4) accepted
  kAsManifest,    // the thread was already aware as the manifest set it
  kSystem,        // SetProcessDPIAware
  kUnaware,
};
// Sets the process's awareness (first match wins); Init calls it.
DpiAwareness setDpiAwareness();

int DPIForWindow(const Window& w);
// The window DPI of a handle: GetDpiForWindow when the system has it and it
// answers, else 96.
int dpiForHwnd(HWND hwnd);
// The system DPI (GetDpiForSystem when the system has it), else 96.
int systemDPI();

// The message font at the system DPI; null when the metrics were unreadable.
HFONT messageFont();
// Makes the message font (Init does it once).
void makeMessageFont();
// The message font for dpi (below 1: 96), made at most once per DPI.
HFONT fontForDPI(int dpi);
// The control's font (WM_GETFONT), else the message font.
HFONT controlFont(HWND control);
// Text height of the control's font; 0 when it cannot be measured.
int32_t messageFontHeight(HWND control);

void placeEditInBox(HWND edit, const RECT& box, int32_t inset);
std::string windowText(HWND hwnd);
// A text holding a NUL character changes nothing.
void setWindowText(HWND hwnd, const std::string& text);

Result<HMODULE> moduleHandle();
HICON loadAppIcon(int width, int height);

// The paths of a WM_DROPFILES drop (unreadable entries left out); the drop
// handle is finished in every case.
std::vector<std::string> dropFiles(HDROP drop);

}  // namespace qv::winui

// The toolkit's table of system procedures: each is looked up by name in its
// system library (loaded from the system folder only) when the table is
// first used, so the programs start on every Windows version and tests can
// put fakes in place. The procedures newer Windows versions added (per-window
// DPI, DPI-awareness contexts, metrics for a DPI) may be missing and have
// fallbacks at their callers; every other entry is required (RequireProcs).
//
// Adding a procedure: one line in the list of its kind below, with its
// library; the table gains a member of the procedure's own type.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <uxtheme.h>

#include "base/error.h"

namespace qv::winui {

// Types of the procedures this build's headers do not declare (they came
// with later Windows versions than the one the build targets).
using DpiAwarenessContext = HANDLE;
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(DpiAwarenessContext);
using GetThreadDpiAwarenessContextFn = DpiAwarenessContext(WINAPI*)();
using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(DpiAwarenessContext);

// X(library, name): procedures every supported Windows has.
#define QV_WINUI_REQUIRED_PROCS(X)            \
  X(L"shell32.dll", ShellExecuteW)            \
  X(L"shell32.dll", DragAcceptFiles)          \
  X(L"shell32.dll", DragQueryFileW)           \
  X(L"shell32.dll", DragFinish)               \
  X(L"shell32.dll", SHGetFileInfoW)           \
  X(L"comdlg32.dll", GetOpenFileNameW)        \
  X(L"comdlg32.dll", CommDlgExtendedError)    \
  X(L"user32.dll", SetFocus)                  \
  X(L"ole32.dll", CoInitializeEx)             \
  X(L"ole32.dll", CoCreateInstance)           \
  X(L"kernel32.dll", GetModuleHandleExW)      \
  X(L"advapi32.dll", RegOpenKeyExW)           \
  X(L"advapi32.dll", RegQueryValueExW)        \
  X(L"advapi32.dll", RegCloseKey)             \
  X(L"comctl32.dll", InitCommonControlsEx)    \
  X(L"comctl32.dll", SetWindowSubclass)       \
  X(L"comctl32.dll", DefSubclassProc)         \
  X(L"comctl32.dll", RemoveWindowSubclass)    \
  X(L"uxtheme.dll", SetWindowTheme)           \
  X(L"dwmapi.dll", DwmSetWindowAttribute)     \
  X(L"gdi32.dll", CreateFontIndirectW)        \
  X(L"gdi32.dll", CreateSolidBrush)           \
  X(L"gdi32.dll", SetBkColor)                 \
  X(L"gdi32.dll", SetBkMode)                  \
  X(L"gdi32.dll", SetTextColor)               \
  X(L"gdi32.dll", SelectObject)               \
  X(L"gdi32.dll", GetTextMetricsW)            \
  X(L"user32.dll", RegisterClassExW)          \
  X(L"user32.dll", CreateWindowExW)           \
  X(L"user32.dll", DestroyWindow)             \
  X(L"user32.dll", DefWindowProcW)            \
  X(L"user32.dll", ShowWindow)                \
  X(L"user32.dll", UpdateWindow)              \
  X(L"user32.dll", InvalidateRect)            \
  X(L"user32.dll", RedrawWindow)              \
  X(L"user32.dll", SetForegroundWindow)       \
  X(L"user32.dll", EnableWindow)              \
  X(L"user32.dll", IsWindowVisible)           \
  X(L"user32.dll", SetWindowTextW)            \
  X(L"user32.dll", GetWindowTextW)            \
  X(L"user32.dll", GetWindowTextLengthW)      \
  X(L"user32.dll", PostMessageW)              \
  X(L"user32.dll", SendMessageW)              \
  X(L"user32.dll", SetTimer)                  \
  X(L"user32.dll", KillTimer)                 \
  X(L"user32.dll", GetMessageW)               \
  X(L"user32.dll", TranslateMessage)          \
  X(L"user32.dll", DispatchMessageW)          \
  X(L"user32.dll", PostQuitMessage)           \
  X(L"user32.dll", IsDialogMessageW)          \
  X(L"user32.dll", MessageBoxW)               \
  X(L"user32.dll", LoadCursorW)               \
  X(L"user32.dll", LoadImageW)                \
  X(L"user32.dll", GetSystemMetrics)          \
  X(L"user32.dll", SystemParametersInfoW)     \
  X(L"user32.dll", MonitorFromRect)           \
  X(L"user32.dll", GetMonitorInfoW)           \
  X(L"user32.dll", GetClientRect)             \
  X(L"user32.dll", GetWindowRect)             \
  X(L"user32.dll", SetWindowPos)              \
  X(L"user32.dll", MoveWindow)                \
  X(L"user32.dll", GetDC)                     \
  X(L"user32.dll", ReleaseDC)                 \
  X(L"user32.dll", FillRect)                  \
  X(L"user32.dll", DrawTextW)                 \
  X(L"user32.dll", BeginPaint)                \
  X(L"user32.dll", EndPaint)                  \
  X(L"user32.dll", GetWindowLongPtrW)         \
  X(L"user32.dll", SetWindowLongPtrW)

// X(library, name, type): procedures that may be missing; callers fall back.
#define QV_WINUI_OPTIONAL_PROCS(X)                                                         \
  X(L"user32.dll", GetDpiForWindow, GetDpiForWindowFn)                                     \
  X(L"user32.dll", GetDpiForSystem, GetDpiForSystemFn)                                     \
  X(L"user32.dll", SystemParametersInfoForDpi, SystemParametersInfoForDpiFn)               \
  X(L"user32.dll", SetProcessDpiAwarenessContext, SetProcessDpiAwarenessContextFn)         \
  X(L"user32.dll", GetThreadDpiAwarenessContext, GetThreadDpiAwarenessContextFn)           \
  X(L"user32.dll", GetAwarenessFromDpiAwarenessContext, GetAwarenessFromDpiAwarenessContextFn) \
  X(L"user32.dll", SetProcessDPIAware, decltype(&::SetProcessDPIAware))

struct Procs {
#define QV_WINUI_PROC_FIELD(library, name) decltype(&::name) name = nullptr;
#define QV_WINUI_OPTIONAL_FIELD(library, name, type) type name = nullptr;
  QV_WINUI_REQUIRED_PROCS(QV_WINUI_PROC_FIELD)
  QV_WINUI_OPTIONAL_PROCS(QV_WINUI_OPTIONAL_FIELD)
#undef QV_WINUI_PROC_FIELD
#undef QV_WINUI_OPTIONAL_FIELD
};

// The process's table, filled on first use. Entries a test sets stay until
// it puts the old ones back.
Procs& procs();

// An error naming the required procedures the system did not have (the
// table's state as it is now), or success.
Error RequireProcs();

}  // namespace qv::winui

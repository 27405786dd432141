/*
 * Wraps the Win32 calls for DPI awareness, fonts, control text, window placement, file drops and
 * taskbar progress, each reached through the procs() table, with the arithmetic taken from
 * layout.h. makeMessageFont records the message font and the system DPI it was read at. fontForDPI
 * builds on that record to make one font per DPI, and the Window methods use it when a window's
 * DPI changes. The font state is shared under fontMu. The taskbar object is made at most once per
 * holder, on first use, and a failure to make it stays for that holder.
 */
#include <windows.h>
#include <shobjidl.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/utf.h"
#include "winui/dpi.h"
#include "winui/procs_win32.h"
#include "winui/taskbar_internal.h"
#include "winui/window.h"

namespace qv::winui {

namespace {

constexpr UINT kNonClientMetricsSize = 504;
// The same constant is both cbSize and the buffer size given to SystemParametersInfo, so the build
// fails rather than letting them drift from the headers' struct.
static_assert(sizeof(NONCLIENTMETRICSW) == kNonClientMetricsSize);

std::mutex fontMu;
HFONT gMessageFont = nullptr;     // guarded by fontMu
LOGFONTW baseFont{};              // guarded by fontMu
int baseFontDPI = 0;              // guarded by fontMu
// Entries are never removed; a DPI whose font could not be made maps to the message font, which
// may be null.
std::map<int, HFONT> fontCache;   // guarded by fontMu

}  // namespace

// A valid answer from the thread query (0 to 2) stops the chain, so SetProcessDPIAware is reached
// only when those functions are missing or answer outside that range.
DpiAwareness setDpiAwareness() {
  Procs& p = procs();
  const auto per_monitor_v2 = reinterpret_cast<DpiAwarenessContext>(static_cast<intptr_t>(-4));
  if (p.SetProcessDpiAwarenessContext != nullptr && p.SetProcessDpiAwarenessContext(per_monitor_v2)) {
    return DpiAwareness::kPerMonitorV2;
  }
  if (p.GetThreadDpiAwarenessContext != nullptr && p.GetAwarenessFromDpiAwarenessContext != nullptr) {
    const int awareness = p.GetAwarenessFromDpiAwarenessContext(p.GetThreadDpiAwarenessContext());
    if (awareness >= 0 && awareness <= 2) return DpiAwareness::kAsManifest;
  }
  if (p.SetProcessDPIAware != nullptr && p.SetProcessDPIAware()) return DpiAwareness::kSystem;
  return DpiAwareness::kUnaware;
}

int dpiForHwnd(HWND hwnd) {
  auto* get = procs().GetDpiForWindow;
  if (get == nullptr) return kBaseDPI;
  const UINT dpi = get(hwnd);
  // GetDpiForWindow answers 0 for a handle it cannot use; that reads as 96.
  return dpi == 0 ? kBaseDPI : static_cast<int>(dpi);
}

int DPIForWindow(const Window& w) { return dpiForHwnd(w.hwnd); }

int systemDPI() {
  auto* get = procs().GetDpiForSystem;
  if (get == nullptr) return kBaseDPI;
  const UINT dpi = get();
  return dpi == 0 ? kBaseDPI : static_cast<int>(dpi);
}

// On a failed metrics read nothing is recorded, so fontForDPI later has no base font to scale. The
// font is made before the lock is taken, and base, DPI and font are stored together under it.
void makeMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = kNonClientMetricsSize;
  Procs& p = procs();
  if (!p.SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, kNonClientMetricsSize, &metrics, 0)) return;
  const int dpi = systemDPI();
  HFONT font = p.CreateFontIndirectW(&metrics.lfMessageFont);
  std::lock_guard lock(fontMu);
  baseFont = metrics.lfMessageFont;
  baseFontDPI = dpi;
  gMessageFont = font;
}

HFONT messageFont() {
  std::lock_guard lock(fontMu);
  return gMessageFont;
}

HFONT fontForDPI(int dpi) {
  std::lock_guard lock(fontMu);
  if (dpi < 1) dpi = kBaseDPI;
  // A cached entry is returned even when it holds the fallback, so a DPI is never retried.
  if (auto it = fontCache.find(dpi); it != fontCache.end()) return it->second;
  Procs& p = procs();
  LOGFONTW record{};
  if (p.SystemParametersInfoForDpi != nullptr) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = kNonClientMetricsSize;
    if (p.SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, kNonClientMetricsSize, &metrics, 0,
                                     static_cast<UINT>(dpi))) {
      record = metrics.lfMessageFont;
    }
  }
  // An lfHeight of 0 marks that no per-DPI metrics were read: the function is missing or the call
  // failed.
  if (record.lfHeight == 0) {
    record = baseFont;
    // Example: a base height of −12 read at 96, scaled for 144, gives −18. If makeMessageFont
    // never stored anything, both the height and the base DPI are 0, and the height stays 0.
    record.lfHeight = ScaleFontHeight(record.lfHeight, dpi, baseFontDPI);
  }
  // With no usable height, or when CreateFontIndirectW fails, the DPI gets the message font
  // instead.
  HFONT font = gMessageFont;
  if (record.lfHeight != 0) {
    if (HFONT made = p.CreateFontIndirectW(&record)) font = made;
  }
  fontCache[dpi] = font;
  return font;
}

HFONT Window::currentFont() {
  // The first call fixes the font at the window's DPI at that moment; later changes come through
  // applyFont.
  if (font == nullptr) font = fontForDPI(DPIForWindow(*this));
  return font;
}

void Window::applyFont(int dpi) {
  HFONT f = fontForDPI(dpi);
  // Skipping an unchanged font means a repeated DPI message at the same DPI sends no WM_SETFONT.
  if (f == nullptr || f == font) return;
  font = f;
  Procs& p = procs();
  // FALSE asks for no redraw here; dpiChanged repaints once after everything is updated.
  p.SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
  for (HWND child : children) p.SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
}

void Window::scaleToMonitor(int32_t width, int32_t height) {
  Size size;
  // Example: 800 × 600 given at 96 becomes 1200 × 900 at 144; at 96 the window is left as created.
  if (!MonitorSize(width, height, DPIForWindow(*this), &size)) return;
  procs().SetWindowPos(hwnd, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window is moved to the suggested rectangle first, so the client size read below is the new
// one. The font is applied before the callbacks run, so they see it.
void Window::dpiChanged(WPARAM wparam, LPARAM lparam) {
  Procs& p = procs();
  if (const auto* r = reinterpret_cast<const RECT*>(lparam)) {
    p.SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const int dpi = LOWORD(wparam);
  applyFont(dpi);
  if (onDPIChanged) {
    // The callback runs from a copy, so it stays alive even if the callback replaces onDPIChanged.
    auto fn = onDPIChanged;
    fn(dpi);
  }
  RECT client{};
  p.GetClientRect(hwnd, &client);
  if (onSize) {
    auto fn = onSize;
    fn(client.right, client.bottom);
  }
  Repaint();
}

Scaler Window::scaler() { return Scaler{DPIForWindow(*this)}; }

namespace {

Rect fromRECT(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

void Window::resizeClient(int32_t width, int32_t height) {
  Procs& p = procs();
  RECT outer{}, client{};
  p.GetWindowRect(hwnd, &outer);
  p.GetClientRect(hwnd, &client);
  // The frame is the outer size minus the client size. Example: outer 816 × 639 around a client of
  // 800 × 600 gives 1040 × 807 for a 1024 × 768 client. The top-left corner stays put.
  const Size size = OuterForClient(fromRECT(outer), fromRECT(client), width, height);
  p.MoveWindow(hwnd, outer.left, outer.top, size.width, size.height, TRUE);
}

void Window::fitWorkArea() {
  Procs& p = procs();
  RECT mine{};
  if (!p.GetWindowRect(hwnd, &mine)) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!p.GetMonitorInfoW(p.MonitorFromRect(&mine, MONITOR_DEFAULTTONEAREST), &info)) return;
  const Rect now = fromRECT(mine);
  const Rect fit = FitInArea(now, fromRECT(info.rcWork));
  // A window that already fits is not moved, so no extra move message is sent.
  if (fit == now) return;
  p.SetWindowPos(hwnd, nullptr, fit.left, fit.top, fit.Width(), fit.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::center(Window* owner) {
  Procs& p = procs();
  RECT mine{};
  p.GetWindowRect(hwnd, &mine);
  // Without a visible owner, the window is centred on the primary screen's size.
  Rect area{0, 0, p.GetSystemMetrics(SM_CXSCREEN), p.GetSystemMetrics(SM_CYSCREEN)};
  if (owner != nullptr && p.IsWindowVisible(owner->hwnd)) {
    RECT r{};
    p.GetWindowRect(owner->hwnd, &r);
    area = fromRECT(r);
  }
  Point at = CenterIn(area, fromRECT(mine));
  // Centred on an owner near the screen's edge, a larger window would hang
  // off it; keep it on the owner's monitor instead.
  const RECT placed{at.x, at.y, at.x + (mine.right - mine.left), at.y + (mine.bottom - mine.top)};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (p.GetMonitorInfoW(p.MonitorFromRect(&placed, MONITOR_DEFAULTTONEAREST), &info)) {
    at = KeepOnScreen(at, fromRECT(mine), fromRECT(info.rcWork));
  }
  p.SetWindowPos(hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT controlFont(HWND control) {
  if (control != nullptr) {
    if (auto f = reinterpret_cast<HFONT>(procs().SendMessageW(control, WM_GETFONT, 0, 0))) return f;
  }
  return messageFont();
}

int32_t messageFontHeight(HWND control) {
  Procs& p = procs();
  HDC dc = p.GetDC(control);
  if (dc == nullptr) return 0;
  HGDIOBJ old = nullptr;
  // The previous font is restored before the DC is released, and only if one was replaced.
  if (HFONT f = controlFont(control)) old = p.SelectObject(dc, f);
  TEXTMETRICW tm{};
  const bool ok = p.GetTextMetricsW(dc, &tm) != 0;
  if (old != nullptr) p.SelectObject(dc, old);
  p.ReleaseDC(control, dc);
  return ok ? tm.tmHeight : 0;
}

void placeEditInBox(HWND edit, const RECT& box, int32_t inset) {
  const Rect r = EditInBox(fromRECT(box), inset, messageFontHeight(edit));
  procs().MoveWindow(edit, r.left, r.top, r.Width(), r.Height(), TRUE);
}

std::string windowText(HWND hwnd) {
  Procs& p = procs();
  const int n = p.GetWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  // The buffer has room for the closing NUL; the result is trimmed to what was copied, never past
  // the reported length.
  std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
  const int copied = p.GetWindowTextW(hwnd, buffer.data(), n + 1);
  if (copied <= 0) return {};
  buffer.resize(static_cast<size_t>(std::min(copied, n)));
  return utf::FromWide(buffer);
}

void setWindowText(HWND hwnd, const std::string& text) {
  // The wide text is handed over as a C string, which would end at the NUL.
  if (text.find('\0') != std::string::npos) return;
  const std::wstring wide = utf::ToWide(text);
  procs().SetWindowTextW(hwnd, wide.c_str());
}

Result<HMODULE> moduleHandle() {
  static HMODULE module = nullptr;
  static Error err;
  static std::once_flag once;
  // Both the handle and a failure are kept for the process, so a failed lookup is never retried.
  std::call_once(once, [] {
    if (!procs().GetModuleHandleExW(0, nullptr, &module)) {
      err = NewSysError("GetModuleHandleExW", "", static_cast<int>(GetLastError()));
    }
  });
  if (err) return err;
  return module;
}

HICON loadAppIcon(int width, int height) {
  auto module = moduleHandle();
  if (!module) return nullptr;
  // Null when the module lookup or the image load fails.
  return static_cast<HICON>(procs().LoadImageW(*module, MAKEINTRESOURCEW(1), IMAGE_ICON, width, height, 0));
}

void Window::AcceptDroppedFiles(std::function<void(const std::vector<std::string>&)> fn) {
  // An empty function both clears the handler and stops the window accepting drops.
  const BOOL accept = fn ? TRUE : FALSE;
  onDropFiles = std::move(fn);
  procs().DragAcceptFiles(hwnd, accept);
}

std::vector<std::string> dropFiles(HDROP drop) {
  Procs& p = procs();
  std::vector<std::string> paths;
  // An index of 0xFFFFFFFF makes DragQueryFileW return the file count instead of a name.
  const UINT count = p.DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = p.DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) continue;
    // The length excludes the NUL, so the buffer and the size passed are one larger.
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    const UINT copied = p.DragQueryFileW(drop, i, buffer.data(), length + 1);
    if (copied == 0) continue;
    buffer.resize(std::min(copied, length));
    paths.push_back(utf::FromWide(buffer));
  }
  p.DragFinish(drop);
  return paths;
}

// Taskbar progress.

namespace {

const GUID kTaskbarListClass = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const GUID kTaskbarList3Interface = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

struct TaskbarHolder {
  std::once_flag once;
  ITaskbarList3* list = nullptr;
};

// The holder is never freed; only the test reset swaps the pointer.
TaskbarHolder* taskbarHolder = new TaskbarHolder;  // kept for the process, like the object

ITaskbarList3* makeTaskbar() {
  Procs& p = procs();
  const HRESULT init = p.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE (already initialised) and RPC_E_CHANGED_MODE (the thread is in another apartment)
  // still leave COM usable, so only other results give up.
  if (init != S_OK && init != S_FALSE && init != RPC_E_CHANGED_MODE) return nullptr;
  void* object = nullptr;
  const HRESULT made = p.CoCreateInstance(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3Interface,
                                          &object);
  if (FAILED(made) || object == nullptr) return nullptr;
  auto* list = static_cast<ITaskbarList3*>(object);
  if (FAILED(list->HrInit())) {
    list->Release();
    return nullptr;
  }
  return list;
}

ITaskbarList3* taskbar() {
  TaskbarHolder* holder = taskbarHolder;
  // A null result from makeTaskbar is kept too; later calls on this holder do not try again.
  std::call_once(holder->once, [holder] { holder->list = makeTaskbar(); });
  return holder->list;
}

}  // namespace

namespace detail {

void resetTaskbarForTests() {
  // The old holder's object (a test's fake) is released; its once flag
  // cannot be reset, so a fresh holder takes its place.
  if (taskbarHolder->list != nullptr) taskbarHolder->list->Release();
  // The old holder is not deleted.
  taskbarHolder = new TaskbarHolder;
}

}  // namespace detail

void Window::SetTaskbarState(TaskbarState state) {
  if (ITaskbarList3* list = taskbar()) list->SetProgressState(hwnd, static_cast<TBPFLAG>(state));
}

void Window::SetTaskbarProgress(uint64_t done, uint64_t total) {
  ITaskbarList3* list = taskbar();
  if (list == nullptr) return;
  // Example: done 150 of total 100 shows 100 of 100; total 0 shows the indeterminate state with no
  // value.
  const TaskbarStep step = TaskbarProgressStep(done, total);
  list->SetProgressState(hwnd, static_cast<TBPFLAG>(step.state));
  if (step.state == TaskbarState::kNormal) list->SetProgressValue(hwnd, step.done, step.total);
}

}  // namespace qv::winui

/*
 * Runs the toolkit's windows from one registry that maps each HWND to its shared Window, guarded
 * by a mutex. windowProc looks the handle up and hands the message to dispatch, which runs the
 * window's callbacks. Init and class registration each happen once, and their first result is
 * kept. newWindowStyled calls Init, then registers the class, creates the window and only then
 * adds it to the registry. When a window is destroyed, dispatch removes it, closes its post queue
 * and drops its callbacks, and it ends Run once no window is left.
 */
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/utf.h"
#include "winui/com_win32.h"
#include "winui/dpi.h"
#include "winui/procs_win32.h"
#include "winui/window.h"
#include "winui/window_internal.h"

namespace qv::winui {

namespace {

std::mutex windowsMu;
// An entry is added only after CreateWindowExW returns, and it is erased in WM_DESTROY.
std::unordered_map<HWND, WindowPtr> windowMap;  // guarded by windowsMu

// How many Run loops are running; UI thread only.
int runDepth = 0;

// GetLastError is read here, so this must be called right after the failing call, before any other
// API call can reset it.
Error sysError(const char* op) { return NewSysError(op, "", static_cast<int>(GetLastError())); }

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;

// RequireProcs comes first because every later step calls through the procedure table. The theme
// is read before any window exists, so the first title bar already matches it.
Error initOnce() {
  if (Error err = RequireProcs()) return err;
  Procs& p = procs();
  setDpiAwareness();
  refreshTheme();
  // The shell's calls made on this thread later (icons, opening files, the
  // taskbar) need COM; a thread already in an apartment keeps it, and COM is
  // never uninitialised. A failure here leaves those calls to report it.
  (void)EnsureCom();
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = 8;
  icc.dwICC = 0x23;  // list view, tree view, progress bar
  // Failing here fails Init for the whole process, because Init keeps its first result.
  if (!p.InitCommonControlsEx(&icc)) {
    return Errorf("공용 컨트롤을 초기화하지 못했다: %w — comctl32.dll 을 불러오지 못했다면 매니페스트를 확인한다",
                  sysError("InitCommonControlsEx"));
  }
  makeMessageFont();
  return {};
}

Error registerClassOnce() {
  auto module = moduleHandle();
  if (!module) return Errorf("모듈 핸들을 얻지 못했다: %w", module.error());
  Procs& p = procs();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = *module;
  wc.hCursor = p.LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClassName;
  // Two icons are loaded, sized by the system metrics for large and small icons.
  wc.hIcon = loadAppIcon(p.GetSystemMetrics(SM_CXICON), p.GetSystemMetrics(SM_CYICON));
  wc.hIconSm = loadAppIcon(p.GetSystemMetrics(SM_CXSMICON), p.GetSystemMetrics(SM_CYSMICON));
  if (p.RegisterClassExW(&wc) == 0) return Errorf("창 클래스를 등록하지 못했다: %w", sysError("RegisterClassExW"));
  return {};
}

Error registerClass() {
  static Error result;
  static std::once_flag once;
  // A failed registration is kept and returned again; it is never retried.
  std::call_once(once, [] { result = registerClassOnce(); });
  return result;
}

// The reference is copied out under the lock, so the caller still holds the window after the lock
// is released.
WindowPtr lookup(HWND hwnd) {
  std::lock_guard lock(windowsMu);
  auto it = windowMap.find(hwnd);
  return it == windowMap.end() ? nullptr : it->second;
}

// Callbacks are copied before they run: one may replace itself (RunModal
// wraps onDestroy) or destroy the window while it runs.
template <class Fn, class... Args>
auto call(const Fn& fn, Args&&... args) {
  // The copy keeps the callable alive even if the member is reassigned or cleared while it runs.
  Fn copy = fn;
  return copy(std::forward<Args>(args)...);
}

bool isThemeBroadcast(LPARAM lparam) {
  // WM_SETTINGCHANGE may carry a null lparam, or a string naming the area that changed.
  const auto* text = reinterpret_cast<const wchar_t*>(lparam);
  return text != nullptr && std::wstring_view(text) == L"ImmersiveColorSet";
}

}  // namespace

namespace detail {

void rethemeAll() {
  // Snapshot under the lock, re-theme outside it: applyTheme runs callbacks
  // and sends messages that re-enter the window procedure.
  for (const WindowPtr& w : liveWindows()) {
    // A window destroyed by another window's theme callback may still be in the snapshot.
    if (w->Alive()) w->applyTheme();
  }
}

// Cases that return give their own result. Cases that break fall through to DefWindowProcW.
LRESULT dispatch(const WindowPtr& w, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Procs& p = procs();
  switch (msg) {
    case WM_DESTROY: {
      // onDestroy runs while the window is still registered and its queue is still open. This is
      // where RunModal's wrapper sets its finished flag.
      if (w->onDestroy) call(w->onDestroy);
      bool last = false;
      {
        std::lock_guard lock(windowsMu);
        windowMap.erase(hwnd);
        // The emptiness check is made under the same lock as the erase, so exactly one WM_DESTROY
        // sees the registry empty.
        last = windowMap.empty();
      }
      // From here on Alive() is false, and Post refuses new closures.
      WindowAccess::posted(*w).Close();
      // No callback runs again; dropping them now also frees what they hold
      // (and breaks cycles through a captured WindowPtr).
      w->onSize = nullptr;
      w->onNotify = nullptr;
      w->onCommand = nullptr;
      w->onTimer = nullptr;
      w->onWake = nullptr;
      w->onClose = nullptr;
      w->onDestroy = nullptr;
      w->onErase = nullptr;
      w->onDPIChanged = nullptr;
      w->onThemeChanged = nullptr;
      w->onDropFiles = nullptr;
      // This only ends a running Run loop. A RunModal loop ends through its own flag, which is set
      // in onDestroy.
      if (last && runDepth > 0) p.PostQuitMessage(0);
      return 0;
    }
    case WM_SIZE:
      // The low and high words of lparam are the new client width and height.
      if (w->onSize) call(w->onSize, static_cast<int32_t>(LOWORD(lparam)), static_cast<int32_t>(HIWORD(lparam)));
      return 0;
    case WM_CLOSE:
      // If onClose returns false, the window is kept. Without an onClose, the window is destroyed.
      if (w->onClose && !call(w->onClose)) return 0;
      p.DestroyWindow(hwnd);
      return 0;
    case WM_ERASEBKGND:
      if (w->onErase) {
        RECT client{};
        p.GetClientRect(hwnd, &client);
        // Returning 1 tells the system the background is already erased; otherwise the class brush
        // erases it.
        if (call(w->onErase, reinterpret_cast<HDC>(wparam), client)) return 1;
      }
      break;
    case WM_SETTINGCHANGE:
      // Every top-level window gets the broadcast; the first whose re-reading
      // finds the change re-themes them all, the others find nothing new.
      if (isThemeBroadcast(lparam) && refreshTheme()) rethemeAll();
      break;
    case WM_DRAWITEM:
      if (w->drawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lparam))) return TRUE;
      break;
    case WM_NOTIFY:
      if (w->onNotify) {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        // The pair's second value decides whether the callback's result is returned or the default
        // handling runs.
        const auto [result, handled] = call(w->onNotify, static_cast<int32_t>(header->code), header);
        if (handled) return result;
      }
      break;
    case WM_COMMAND:
      // The low word is the control or menu id, for example the id given to createChild, and the
      // high word is the notification code.
      if (w->onCommand) call(w->onCommand, static_cast<int32_t>(LOWORD(wparam)), static_cast<int32_t>(HIWORD(wparam)));
      return 0;
    case WM_TIMER:
      // The timer id is not checked, because StartTimer only ever uses id 1.
      if (w->onTimer) call(w->onTimer);
      return 0;
    case WM_CTLCOLOREDIT: {
      const Palette& pal = currentPalette();
      auto dc = reinterpret_cast<HDC>(wparam);
      p.SetBkColor(dc, ToColorRef(pal.surface));
      p.SetTextColor(dc, ToColorRef(pal.text));
      // The brush comes from solidBrush's cache, so returning it for every edit control makes no
      // new brush.
      return reinterpret_cast<LRESULT>(solidBrush(ToColorRef(pal.surface)));
    }
    case WM_CTLCOLORSTATIC: {
      auto it = w->childBg.find(reinterpret_cast<HWND>(lparam));
      // Statics not listed in childBg get the default colours.
      if (it == w->childBg.end()) break;
      const Palette& pal = currentPalette();
      const Color bg = background(it->second, pal);
      auto dc = reinterpret_cast<HDC>(wparam);
      p.SetBkColor(dc, ToColorRef(bg));
      p.SetTextColor(dc, ToColorRef(pal.text));
      return reinterpret_cast<LRESULT>(solidBrush(ToColorRef(bg)));
    }
    case WM_DROPFILES: {
      std::vector<std::string> paths = dropFiles(reinterpret_cast<HDROP>(wparam));
      // An empty list of paths is not passed on.
      if (w->onDropFiles && !paths.empty()) call(w->onDropFiles, paths);
      return 0;
    }
    case kDpiChangedMessage:
      w->dpiChanged(wparam, lparam);
      return 0;
    case kWakeMessage:
      if (w->onWake) call(w->onWake);
      return 0;
    case kPostedMessage:
      // Each posted message runs whatever closures are pending, so several Posts may be served by
      // one message.
      WindowAccess::posted(*w).RunPending();
      return 0;
    default:
      break;
  }
  return p.DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace detail

namespace {

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept {
  // The registry's lock is released before anything runs; the reference
  // held here keeps the Window alive through callbacks that destroy it.
  WindowPtr w = lookup(hwnd);
  // Messages sent during CreateWindowExW, before the window is registered, get default handling,
  // and so do those that arrive after WM_DESTROY has erased it.
  if (!w) return procs().DefWindowProcW(hwnd, msg, wparam, lparam);
  return detail::dispatch(w, hwnd, msg, wparam, lparam);
}

}  // namespace

Error Init() {
  static Error result;
  static std::once_flag once;
  // Every later call returns the first call's error or success without trying again.
  std::call_once(once, [] { result = initOnce(); });
  return result;
}

std::vector<WindowPtr> liveWindows() {
  std::lock_guard lock(windowsMu);
  std::vector<WindowPtr> out;
  out.reserve(windowMap.size());
  // The result holds references, so the caller may walk it while windows are being destroyed.
  for (const auto& [hwnd, w] : windowMap) out.push_back(w);
  return out;
}

Result<WindowPtr> newWindowStyled(const std::string& title, int32_t width, int32_t height, DWORD style,
                                  DWORD ex_style) {
  if (Error err = Init()) return err;
  if (Error err = registerClass()) return err;
  // A NUL would cut the wide title short.
  if (title.find('\0') != std::string::npos) return Errorf("창 제목에 NUL 문자가 있다: %q", title);
  const std::wstring wide = utf::ToWide(title);
  auto module = moduleHandle();
  if (!module) return Errorf("모듈 핸들을 얻지 못했다: %w", module.error());
  // The size is given as for 96 DPI; scaleToMonitor corrects it once the window knows its monitor.
  HWND hwnd = procs().CreateWindowExW(ex_style, kClassName, wide.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, width,
                                      height, nullptr, nullptr, *module, nullptr);
  if (hwnd == nullptr) return Errorf("창을 만들지 못했다: %w", sysError("CreateWindowExW"));
  auto w = std::make_shared<Window>();
  w->hwnd = hwnd;
  {
    std::lock_guard lock(windowsMu);
    // Registration comes before scaleToMonitor, so messages sent from there on reach this Window's
    // callbacks.
    windowMap[hwnd] = w;
  }
  applyTitleBarTheme(hwnd);
  w->scaleToMonitor(width, height);
  return w;
}

Result<WindowPtr> newDialogWindow(const std::string& title, int32_t width, int32_t height) {
  // For example, a height of 0 becomes 10.
  return newWindowStyled(title, width, height < 1 ? 10 : height, WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME);
}

Result<HWND> Window::createChild(const std::string& class_name, DWORD style, int id) {
  const std::wstring wide = utf::ToWide(class_name);
  auto module = moduleHandle();
  // The child starts at zero size at the origin, for the caller to lay out. The id becomes the
  // control id reported in WM_COMMAND. If the module handle cannot be had, creation is still tried
  // with a null instance.
  HWND child = procs().CreateWindowExW(0, wide.c_str(), nullptr, style | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                       module ? *module : nullptr, nullptr);
  if (child == nullptr) return Errorf("%s 컨트롤을 만들지 못했다: %w", class_name, sysError("CreateWindowExW"));
  // The child takes the window's current font only if one exists.
  if (HFONT f = currentFont()) procs().SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  children.push_back(child);
  return child;
}

void Window::Show() {
  procs().ShowWindow(hwnd, SW_SHOW);
  procs().UpdateWindow(hwnd);
}

void Window::Repaint() {
  procs().InvalidateRect(hwnd, nullptr, TRUE);
  procs().UpdateWindow(hwnd);
}

// DestroyWindow is called directly, so WM_CLOSE is not sent and onClose is not consulted.
void Window::Close() { procs().DestroyWindow(hwnd); }
void Window::Foreground() { procs().SetForegroundWindow(hwnd); }
void Window::Minimize() { procs().ShowWindow(hwnd, SW_MINIMIZE); }
void Window::Restore() { procs().ShowWindow(hwnd, SW_RESTORE); }
void Window::SetTitle(const std::string& text) { setWindowText(hwnd, text); }

void Window::applyTheme() {
  applyTitleBarTheme(hwnd);
  if (onThemeChanged) call(onThemeChanged);
  // RDW_UPDATENOW repaints the window and all its children before this returns, using the new
  // palette.
  procs().RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

bool Window::Post(PostQueue::Closure fn) {
  // Push fails for an empty closure or a closed queue.
  if (!posted_.Push(std::move(fn))) return false;
  // A failure means the window is going away; its destruction drops the
  // closure, so nothing waits on it for ever.
  procs().PostMessageW(hwnd, kPostedMessage, 0, 0);
  return true;
}

void Window::Wake() {
  // After destruction the handle may be gone, so nothing is posted.
  if (Alive()) procs().PostMessageW(hwnd, kWakeMessage, 0, 0);
}

void Window::OnWake(std::function<void()> fn) { onWake = std::move(fn); }

void Window::StartTimer(std::chrono::nanoseconds interval, std::function<void()> fn) {
  onTimer = std::move(fn);
  // duration_cast truncates, and the result is clamped. For example, 2.9 ms gives a period of 2,
  // while 0 or 0.5 ms gives 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
  const auto period = static_cast<UINT>(std::clamp<int64_t>(ms, 1, USER_TIMER_MAXIMUM));
  // Calling SetTimer again with the same id 1 replaces the period of the running timer.
  procs().SetTimer(hwnd, 1, period, nullptr);
}

void Window::StopTimer() {
  // The callback is dropped after the timer is killed, so a WM_TIMER still queued finds no
  // callback and does nothing.
  procs().KillTimer(hwnd, 1);
  onTimer = nullptr;
}

void Window::RunModal(Window* owner) {
  if (!Alive()) return;  // a destroyed window would never end the loop
  Procs& p = procs();
  if (owner != nullptr) p.EnableWindow(owner->hwnd, FALSE);
  // The flag is shared because the wrapper is copied by call and dropped in WM_DESTROY, while the
  // loop keeps reading the flag.
  auto finished = std::make_shared<bool>(false);
  // The wrapper still runs any onDestroy that was set before, and runs it first.
  onDestroy = [previous = onDestroy, finished] {
    if (previous) previous();
    *finished = true;
  };
  MSG msg{};
  while (!*finished) {
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and both end the loop.
    if (p.GetMessageW(&msg, nullptr, 0, 0) < 1) {
      // The end request belongs to the enclosing Run: pass it on.
      p.PostQuitMessage(0);
      break;
    }
    // Keyboard navigation between this window's controls, such as Tab, is handled here instead of
    // being dispatched.
    if (p.IsDialogMessageW(hwnd, &msg)) continue;
    p.TranslateMessage(&msg);
    p.DispatchMessageW(&msg);
  }
  if (owner != nullptr) {
    // The owner is enabled again before it is brought forward, because a disabled window cannot be
    // activated.
    p.EnableWindow(owner->hwnd, TRUE);
    p.SetForegroundWindow(owner->hwnd);
  }
}

void Run() {
  Procs& p = procs();
  // The count lets WM_DESTROY post a quit only while a Run loop is running.
  ++runDepth;
  MSG msg{};
  // The loop stops on WM_QUIT, which gives 0, and also on an error, which gives -1.
  while (p.GetMessageW(&msg, nullptr, 0, 0) > 0) {
    p.TranslateMessage(&msg);
    p.DispatchMessageW(&msg);
  }
  --runDepth;
}

void MessageBox(const std::string& title, const std::string& text, MessageKind kind) {
  // A title or text with a NUL returns without showing anything.
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  const std::wstring wide_title = utf::ToWide(title);
  const std::wstring wide_text = utf::ToWide(text);
  // The box has no owner window.
  procs().MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), static_cast<UINT>(kind));
}

}  // namespace qv::winui

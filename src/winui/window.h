// The toolkit's window core: the one UI thread, the live windows, one window
// class whose procedure hands each message to the callbacks of the window it
// belongs to, and the loops.
//
// Threads: the thread that calls Init first is the UI thread for the rest of
// the process. It runs every callback, every loop and every operation here
// except Post and Wake, which any thread may call at any time.
//
// Ownership: newWindowStyled hands out a shared Window; the registry of live
// windows holds another reference until the window is destroyed, and the
// window procedure holds one across every callback, so a callback may
// destroy its own window. Callbacks should not capture their own WindowPtr
// (capture the raw pointer): they are dropped when the window is destroyed,
// which also breaks any such cycle.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "winui/layout.h"
#include "winui/palette.h"
#include "winui/post_queue.h"

namespace qv::winui {

// Message-box style flags (icon and buttons) as the system defines them.
enum class MessageKind : uint32_t {
  kError = 16,    // stop icon, OK
  kWarning = 48,  // exclamation icon, OK
};

// The toolkit's private messages, only ever posted to its own windows.
inline constexpr UINT kWakeMessage = WM_APP + 1;
inline constexpr UINT kPostedMessage = WM_APP + 2;
// Not declared for the Windows version this build targets.
inline constexpr UINT kDpiChangedMessage = 0x02E0;

inline constexpr const wchar_t* kClassName = L"QuorvelinWindow";

class Window;
namespace detail {
struct WindowAccess;
}
using WindowPtr = std::shared_ptr<Window>;

// Once per process: binds the calling thread as the UI thread, sets the DPI
// awareness, reads the theme, initialises COM (apartment-threaded) and the
// common controls, makes the message font. Later calls return the first
// call's result.
Error Init();

// The main message loop: returns when the last window is destroyed while it
// runs (or on a quit message).
void Run();

// An ownerless message box; returns when the user closes it. A text holding
// a NUL character shows nothing.
void MessageBox(const std::string& title, const std::string& text, MessageKind kind);

class Window {
 public:
  HWND hwnd = nullptr;

  // Callbacks, all optional; set on the UI thread. An absent one means the
  // message's default behaviour.
  std::function<void(int32_t width, int32_t height)> onSize;
  // (notification code, header) -> (result, handled)
  std::function<std::pair<LRESULT, bool>(int32_t code, NMHDR* header)> onNotify;
  std::function<void(int32_t id, int32_t code)> onCommand;
  std::function<void()> onTimer;
  std::function<void()> onWake;
  std::function<bool()> onClose;  // false keeps the window
  std::function<void()> onDestroy;
  std::function<bool(HDC dc, const RECT& client)> onErase;  // true: painted
  std::function<void(int dpi)> onDPIChanged;
  std::function<void()> onThemeChanged;
  std::function<void(const std::vector<std::string>& paths)> onDropFiles;

  // Static children whose background and text colours the window supplies.
  std::map<HWND, ColorRole> childBg;
  // Controls made by createChild, in creation order.
  std::vector<HWND> children;
  // The font of the window and its children; null until first needed.
  HFONT font = nullptr;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void Show();
  void Repaint();
  void Close();
  void Foreground();
  void Minimize();
  void Restore();
  void SetTitle(const std::string& text);

  // Any thread. Queues fn to run on the UI thread; false when fn is empty or
  // the window is gone (then fn is destroyed unrun). Closures still queued
  // when the window is destroyed are destroyed unrun.
  bool Post(PostQueue::Closure fn);
  // Any thread: the UI thread runs onWake.
  void Wake();
  void OnWake(std::function<void()> fn);
  // The window's one timer: fn every interval (whole milliseconds, at least
  // one). A second call replaces period and callback.
  void StartTimer(std::chrono::nanoseconds interval, std::function<void()> fn);
  void StopTimer();
  // The modal loop of this window until it is destroyed; owner (may be
  // null) is disabled meanwhile. Neither shows nor destroys the window.
  void RunModal(Window* owner);
  // False once the window has been destroyed.
  bool Alive() const { return !posted_.Closed(); }

  // Toolkit internals, for the toolkit's own windows and dialogs.
  Result<HWND> createChild(const std::string& class_name, DWORD style, int id);
  void applyTheme();

  HFONT currentFont();
  void applyFont(int dpi);
  void scaleToMonitor(int32_t width, int32_t height);
  // Shrinks and moves the window into its monitor's work area.
  void fitWorkArea();
  void dpiChanged(WPARAM wparam, LPARAM lparam);
  Scaler scaler();
  void resizeClient(int32_t width, int32_t height);
  void center(Window* owner);
  void AcceptDroppedFiles(std::function<void(const std::vector<std::string>&)> fn);
  void SetTaskbarProgress(uint64_t done, uint64_t total);
  void SetTaskbarState(TaskbarState state);

  bool drawItem(const DRAWITEMSTRUCT* item);

 private:
  friend struct detail::WindowAccess;
  PostQueue posted_;
};

// A hidden top-level window of the toolkit's class, sized for its monitor's
// DPI (width and height at 96 DPI).
Result<WindowPtr> newWindowStyled(const std::string& title, int32_t width, int32_t height, DWORD style,
                                  DWORD ex_style);
// A dialog frame (caption and system menu, modal frame); a height below 1
// becomes 10 until the dialog sizes its client area.
Result<WindowPtr> newDialogWindow(const std::string& title, int32_t width, int32_t height);

// Every live top-level window of the toolkit, in no particular order.
std::vector<WindowPtr> liveWindows();

}  // namespace qv::winui

/*
 * Support for the GUI tests: message pumps for the test thread, window lookups for helper threads,
 * and a bridge to an external capture program. Build-tree paths are turned into Windows paths
 * under the Z: drive. `ShootWindow` hands a window handle to the capture program through
 * `RunUiprobe`, which keeps pumping this thread's messages so the window goes on painting, and
 * then decodes the BMP it wrote with `ReadShot`. `InkOf`, `BandRows`, `MeasureBarFill` and
 * `DistinctGlyphCells` read pixels from that decoded image. `CaptureWholeScreen` asks an outside
 * process for a screen capture through a pair of marker files.
 */
#include "winui/gui/gui_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace qv::winui::guitest {

namespace {

std::wstring widen(const std::string& s) {
  // An empty string returns at once, because a zero-length conversion fails; otherwise the first
  // call sizes the output and the second fills it.
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// A build-tree path (Unix) as Wine sees it: the Unix root is drive Z:.
std::wstring winePath(const std::string& unix_path) {
  // For example, "/build/shots" becomes "Z:\build\shots".
  std::wstring out = L"Z:" + widen(unix_path);
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

void dispatchPending() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::wstring quote(const std::wstring& arg) {
  // A non-empty argument with no space, tab or quote goes through bare; otherwise it is wrapped in
  // quotes with each inner quote escaped by a backslash, and an empty argument becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

}  // namespace

void Pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    dispatchPending();
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    // Each wait lasts at most 20 ms or until input arrives, so a 400 ms pump runs about twenty
    // rounds and ends within about 20 ms of the deadline.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<int64_t>(left, 20)), QS_ALLINPUT);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    dispatchPending();
    // `done` is tested right after dispatching, so a condition set by a message handler is seen
    // without waiting another round.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

CloseBoxesLater::CloseBoxesLater(std::wstring title, std::chrono::milliseconds delay,
                                 std::chrono::milliseconds timeout) {
  // The thread polls every 20 ms until the box appears or `timeout` passes; `found_` is set only
  // when it appears, and the click (IDOK with a zero high word, meaning BN_CLICKED) is posted
  // after `delay`.
  thread_ = std::thread([this, title = std::move(title), delay, timeout] {
    const auto end = std::chrono::steady_clock::now() + timeout;
    HWND box = nullptr;
    while (box == nullptr && std::chrono::steady_clock::now() < end) {
      box = FindWindowW(L"#32770", title.c_str());
      if (box == nullptr) std::this_thread::sleep_for(20ms);
    }
    if (box == nullptr) return;
    found_ = true;
    std::this_thread::sleep_for(delay);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
}

// Joining waits for the box to be clicked or for the timeout, so the object must outlive the call
// that shows the box.
CloseBoxesLater::~CloseBoxesLater() { thread_.join(); }

std::wstring WindowText(HWND hwnd) {
  // One extra character leaves room for the terminator; the string is then cut to the count
  // actually copied.
  std::wstring out(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  out.resize(static_cast<size_t>(GetWindowTextW(hwnd, out.data(), static_cast<int>(out.size()))));
  return out;
}

HWND WaitForWindow(const wchar_t* cls, const std::wstring& title, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    HWND h = FindWindowW(cls, title.c_str());
    // Unlike the tests' own `waitFor`, this accepts a disabled window.
    if (h != nullptr && IsWindowVisible(h)) return h;
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(20ms);
  }
}

int RunUiprobe(const std::vector<std::wstring>& args, std::chrono::milliseconds timeout) {
  const std::wstring exe = winePath(QV_UIPROBE_EXE);
  std::wstring line = quote(exe);
  for (const auto& arg : args) line += L" " + quote(arg);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // A failed launch returns -1.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  const auto end = std::chrono::steady_clock::now() + timeout;
  int code = -1;
  for (;;) {
    // Waiting up to 50 ms per round while dispatching messages keeps this thread's windows
    // painting during the capture; on timeout the process is killed and -1 is returned.
    const DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 50, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      GetExitCodeProcess(pi.hProcess, &exit_code);
      code = static_cast<int>(exit_code);
      break;
    }
    dispatchPending();
    if (std::chrono::steady_clock::now() >= end) {
      TerminateProcess(pi.hProcess, 1);
      break;
    }
  }
  CloseHandle(pi.hProcess);
  return code;
}

std::wstring ShotPath(const std::string& name) {
  const std::string dir = QV_GUI_SHOTS_DIR;
  // Any failure to create the directory, such as when it already exists, is ignored.
  CreateDirectoryW(winePath(dir).c_str(), nullptr);
  return winePath(dir + "/" + name);
}

bool ReadShot(const std::wstring& path, uiprobe::Image* out) {
  std::ifstream f(path.c_str(), std::ios::binary);
  // A missing file gives empty bytes, and `DecodeBMP` decides the result.
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return uiprobe::DecodeBMP(bytes, out);
}

bool ShootWindow(HWND hwnd, const std::string& name, uiprobe::Image* out) {
  std::wstring handle;
  // The loop writes lowercase hex and always at least one digit, so 0x1a2b gives "1a2b" and a null
  // handle gives "0".
  for (auto v = reinterpret_cast<uintptr_t>(hwnd); v != 0 || handle.empty(); v /= 16) {
    handle.insert(handle.begin(), L"0123456789abcdef"[v % 16]);
  }
  const std::wstring png = ShotPath(name + ".png"), bmp = ShotPath(name + ".bmp");
  // The capture tool writes both a PNG and a BMP; only the BMP is read back.
  if (RunUiprobe({L"capture", L"--handle", handle, png, bmp}) != 0) return false;
  return ReadShot(bmp, out);
}

POINT ClientOffset(HWND hwnd) {
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  // The client origin's offset from the window's top-left corner is what converts client
  // coordinates into coordinates in a whole-window capture.
  return {origin.x - outer.left, origin.y - outer.top};
}

std::string InkOf(const uiprobe::Image& img, int left, int top, int width, int height, uint32_t background) {
  std::string out;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) out += img.At(x, y) == background ? '.' : '#';
    out += '\n';
  }
  return out;
}

int BandRows(const uiprobe::Image& img, int x, int bottom, uint32_t band) {
  int rows = 0;
  while (bottom - 1 - rows >= 0 && img.At(x, bottom - 1 - rows) == band) ++rows;
  return rows;
}

BarFill MeasureBarFill(const uiprobe::Image& img, int left, int right, int y, int inset) {
  // The fill colour is read `inset` pixels in; the result is the frame width, the filled width and
  // the colour.
  const uint32_t fill = img.At(left + inset, y);
  int start = left + inset;
  while (start > left && img.At(start - 1, y) == fill) --start;
  int end = start;
  while (end < right && img.At(end, y) == fill) ++end;
  return {start - left, end - start, fill};
}

GlyphCells DistinctGlyphCells(const uiprobe::Image& img, RECT area, uint32_t background, int cells) {
  const auto ink = [&](int x, int y) { return img.At(x, y) != background; };
  // Each column is scanned top to bottom until the first ink pixel, which records the leftmost and
  // rightmost inked columns.
  int first = -1, last = -1;
  for (int x = area.left; x < area.right; ++x) {
    for (int y = area.top; y < area.bottom; ++y) {
      if (ink(x, y)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  GlyphCells out;
  // No ink, or fewer than one cell, returns the default result.
  if (first < 0 || cells < 1) return out;
  out.inkWidth = last - first + 1;
  std::set<std::vector<bool>> seen;
  for (int g = 0; g < cells; ++g) {
    // Integer division splits the ink span into near-equal columns; for example, a width of 50 in
    // 4 cells gives borders at 0, 12, 25, 37 and 50.
    const int x0 = first + out.inkWidth * g / cells, x1 = first + out.inkWidth * (g + 1) / cells;
    std::vector<bool> cell;
    bool inked = false;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = x0; x < x1; ++x) {
        cell.push_back(ink(x, y));
        inked = inked || ink(x, y);
      }
    }
    // Blank cells are left out, so only inked patterns count as distinct.
    if (inked) seen.insert(std::move(cell));
  }
  out.distinct = static_cast<int>(seen.size());
  return out;
}

bool CaptureWholeScreen(std::chrono::milliseconds timeout) {
  const std::string dir = QV_GUI_SHOTS_DIR;
  const std::wstring wanted = winePath(dir + "/.screen-wanted");
  const std::wstring done = winePath(dir + "/.screen-done");
  // A stale done marker is deleted first so it cannot be mistaken for a fresh answer; both markers
  // are removed at the end, whether or not the capture came.
  DeleteFileW(done.c_str());
  CreateDirectoryW(winePath(dir).c_str(), nullptr);
  HANDLE marker = CreateFileW(wanted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return false;
  CloseHandle(marker);
  const bool taken = PumpUntil([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, timeout);
  DeleteFileW(wanted.c_str());
  DeleteFileW(done.c_str());
  return taken;
}

int GuiDpi() {
  const char* v = std::getenv("QV_GUI_DPI");
  // An unset, zero, negative or non-numeric value falls back to 96.
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 96;
}

void SetAppsUseLightTheme(DWORD value) {
  HKEY key = nullptr;
  // The key is created if it is missing; on failure nothing is written, and `useDarkTheme`'s
  // assertion then catches the theme mismatch.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

}  // namespace qv::winui::guitest

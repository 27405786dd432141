#include "winui/gui/gui_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qv::winui::guitest {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// A build-tree path (Unix) as Wine sees it: the Unix root is drive Z:.
std::wstring winePath(const std::string& unix_path) {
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
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<int64_t>(left, 20)), QS_ALLINPUT);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    dispatchPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

CloseBoxesLater::CloseBoxesLater(std::wstring title, std::chrono::milliseconds delay,
                                 std::chrono::milliseconds timeout) {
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

CloseBoxesLater::~CloseBoxesLater() { thread_.join(); }

int RunUiprobe(const std::vector<std::wstring>& args, std::chrono::milliseconds timeout) {
  const std::wstring exe = winePath(QV_UIPROBE_EXE);
  std::wstring line = quote(exe);
  for (const auto& arg : args) line += L" " + quote(arg);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  const auto end = std::chrono::steady_clock::now() + timeout;
  int code = -1;
  for (;;) {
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
  CreateDirectoryW(winePath(dir).c_str(), nullptr);
  return winePath(dir + "/" + name);
}

bool ReadShot(const std::wstring& path, uiprobe::Image* out) {
  std::ifstream f(path.c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return uiprobe::DecodeBMP(bytes, out);
}

bool CaptureWholeScreen(std::chrono::milliseconds timeout) {
  const std::string dir = QV_GUI_SHOTS_DIR;
  const std::wstring wanted = winePath(dir + "/.screen-wanted");
  const std::wstring done = winePath(dir + "/.screen-done");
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
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 96;
}

void SetAppsUseLightTheme(DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

}  // namespace qv::winui::guitest

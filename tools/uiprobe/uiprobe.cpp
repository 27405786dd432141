// uiprobe: drives windows of another process for the GUI tests.
//
//   uiprobe find --class NAME [--title TEXT] [--timeout MS]
//       prints the window's handle (hex) once a top-level window of that
//       class (and exact title) exists
//   uiprobe send --class NAME [--title TEXT] [--timeout MS] MSG WPARAM LPARAM
//       sends a message (numbers in decimal or 0x hex) and prints the result
//   uiprobe capture --class NAME [--title TEXT] [--timeout MS] OUT...
//       copies the window's screen area (BitBlt from the screen's device
//       context) into each OUT, a .png or .bmp file
//   --handle HEX in place of --class names one window exactly (a popup of
//   a class that several windows share, say)
//   uiprobe broadcast-setting TEXT
//       sends WM_SETTINGCHANGE with TEXT to every top-level window
//
// Exit status: 0 done, 1 window not found or the operation failed, 2 usage.
// Every wait has a timeout (default 5000 ms), so a test never hangs on it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "image.h"

namespace {

struct Target {
  std::wstring cls, title;
  HWND handle = nullptr;
  bool has_title = false;
  DWORD timeout_ms = 5000;
};

int usage() {
  std::fputs(
      "usage: uiprobe find|send|capture --class NAME [--title TEXT] [--timeout MS] [ARGS...]\n"
      "       uiprobe find|send|capture --handle HEX [ARGS...]\n"
      "       uiprobe broadcast-setting TEXT\n",
      stderr);
  return 2;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

HWND findWindow(const Target& t) {
  if (t.handle != nullptr) return IsWindow(t.handle) ? t.handle : nullptr;
  const DWORD start = GetTickCount();
  for (;;) {
    HWND hwnd = FindWindowW(t.cls.c_str(), t.has_title ? t.title.c_str() : nullptr);
    if (hwnd != nullptr) return hwnd;
    if (GetTickCount() - start >= t.timeout_ms) return nullptr;
    Sleep(50);
  }
}

bool parseNumber(const std::wstring& s, unsigned long long* out) {
  wchar_t* end = nullptr;
  *out = std::wcstoull(s.c_str(), &end, 0);
  return !s.empty() && end != nullptr && *end == L'\0';
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream f(path.c_str(), std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool endsWith(const std::wstring& s, const wchar_t* suffix) {
  const size_t n = std::wcslen(suffix);
  return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool capture(HWND hwnd, uiprobe::Image* image) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  bool ok = memory != nullptr && bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != 0;
    SelectObject(memory, old);
  }
  if (ok) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    ok = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info, DIB_RGB_COLORS) == height;
    if (ok) {
      image->width = width;
      image->height = height;
      image->rgb.resize(static_cast<size_t>(width) * height * 3);
      for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        image->rgb[i * 3] = bgra[i * 4 + 2];
        image->rgb[i * 3 + 1] = bgra[i * 4 + 1];
        image->rgb[i * 3 + 2] = bgra[i * 4];
      }
    }
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

int broadcastSetting(const std::wstring& text) {
  DWORD_PTR result = 0;
  // Each window gets at most 2 s; a hung one is skipped, not waited for.
  const LRESULT sent = SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                                           reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 2000, &result);
  return sent != 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  const std::wstring command = argv[1];
  if (command == L"broadcast-setting") {
    if (argc != 3) return usage();
    return broadcastSetting(argv[2]);
  }
  Target target;
  std::vector<std::wstring> rest;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if ((arg == L"--class" || arg == L"--title" || arg == L"--timeout" || arg == L"--handle") && i + 1 < argc) {
      const std::wstring value = argv[++i];
      if (arg == L"--handle") {
        unsigned long long h = 0;
        if (!parseNumber(L"0x" + value, &h) || h == 0) return usage();
        target.handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
      } else if (arg == L"--class") {
        target.cls = value;
      } else if (arg == L"--title") {
        target.title = value;
        target.has_title = true;
      } else {
        unsigned long long ms = 0;
        if (!parseNumber(value, &ms)) return usage();
        target.timeout_ms = static_cast<DWORD>(ms);
      }
    } else {
      rest.push_back(arg);
    }
  }
  if (target.cls.empty() && target.handle == nullptr) return usage();
  if (command != L"find" && command != L"send" && command != L"capture") return usage();
  if (command == L"send" && rest.size() != 3) return usage();
  if (command == L"capture" && rest.empty()) return usage();

  HWND hwnd = findWindow(target);
  if (hwnd == nullptr) {
    std::fprintf(stderr, "uiprobe: no window of class %s\n", narrow(target.cls).c_str());
    return 1;
  }
  if (command == L"find") {
    std::printf("%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    return 0;
  }
  if (command == L"send") {
    unsigned long long msg = 0, wparam = 0, lparam = 0;
    if (!parseNumber(rest[0], &msg) || !parseNumber(rest[1], &wparam) || !parseNumber(rest[2], &lparam)) {
      return usage();
    }
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, static_cast<UINT>(msg), static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam),
                             SMTO_ABORTIFHUNG, target.timeout_ms, &result)) {
      std::fputs("uiprobe: the window did not answer\n", stderr);
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(result));
    return 0;
  }
  uiprobe::Image image;
  if (!capture(hwnd, &image)) {
    std::fputs("uiprobe: capturing the window failed\n", stderr);
    return 1;
  }
  for (const std::wstring& out : rest) {
    const std::string bytes = endsWith(out, L".bmp") ? uiprobe::EncodeBMP(image) : uiprobe::EncodePNG(image);
    if (bytes.empty() || !writeFile(out, bytes)) {
      std::fprintf(stderr, "uiprobe: cannot write %s\n", narrow(out).c_str());
      return 1;
    }
  }
  return 0;
}

// Windows side of the console seam: WriteConsoleW when a handle is a console
// (the console shows every character whatever its code page), UTF-8 bytes
// through WriteFile otherwise; the password variable through the wide
// environment; Ctrl+C and Ctrl+Break through a console control handler,
// which Windows calls on a thread of its own.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/secret.h"
#include "base/utf.h"
#include "qvl/console.h"

namespace qv::qvl {

namespace {

class HandleStream final : public OutStream {
 public:
  explicit HandleStream(DWORD which) : h_(GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = h_ != nullptr && h_ != INVALID_HANDLE_VALUE && GetConsoleMode(h_, &mode) != 0;
  }
  void Write(std::string_view text) override {
    if (h_ == nullptr || h_ == INVALID_HANDLE_VALUE || text.empty()) return;
    if (console_) {
      const std::wstring wide = utf::ToWide(text);
      const wchar_t* p = wide.data();
      size_t left = wide.size();
      while (left > 0) {
        DWORD n = 0;
        const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
        if (!WriteConsoleW(h_, p, chunk, &n, nullptr) || n == 0) return;
        p += n;
        left -= n;
      }
      return;
    }
    while (!text.empty()) {
      DWORD n = 0;
      const DWORD chunk = text.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(text.size());
      if (!WriteFile(h_, text.data(), chunk, &n, nullptr) || n == 0) return;
      text.remove_prefix(n);
    }
  }

 private:
  HANDLE h_;
  bool console_ = false;
};

bool IsCharDevice(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

Secret PasswordFromEnv() {
  const wchar_t* v = _wgetenv(L"QUORVELIN_PASSWORD");
  if (v == nullptr || *v == L'\0') return Secret();
  std::string utf8 = utf::FromWide(v);
  Secret s{std::string_view(utf8)};
  SecureWipe(utf8.data(), utf8.size());
  return s;
}

std::mutex g_mu;
CancelScope* g_scope = nullptr;

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(g_mu);
  if (g_scope != nullptr) g_scope->Cancel();  // idempotent: later ones change nothing
  return TRUE;
}

}  // namespace

Console& ProcessConsole() {
  static HandleStream out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
  static Console console{&out, &err, IsCharDevice(STD_ERROR_HANDLE), &PasswordFromEnv};
  return console;
}

struct InterruptGuard::Impl {};

InterruptGuard::InterruptGuard() : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard lock(g_mu);
    g_scope = &scope_;
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  std::lock_guard lock(g_mu);
  g_scope = nullptr;
}

}  // namespace qv::qvl

// Windows side of the console seam: WriteConsoleW when a handle is a console
// (the console shows every character whatever its code page), UTF-8 bytes
// through WriteFile otherwise; the password variable through the wide
// environment; the console's control events (Ctrl+C, Ctrl+Break, close,
// log-off, shut-down) through a console control handler, which Windows calls
// on a thread of its own.
#include <windows.h>

#include <cstdlib>
#include <memory>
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

static_assert(kCtrlCEvent == CTRL_C_EVENT && kCtrlBreakEvent == CTRL_BREAK_EVENT && kCtrlCloseEvent == CTRL_CLOSE_EVENT &&
              kCtrlLogoffEvent == CTRL_LOGOFF_EVENT && kCtrlShutdownEvent == CTRL_SHUTDOWN_EVENT);

std::mutex g_mu;
std::shared_ptr<Termination> g_term;  // the live guard's

BOOL WINAPI OnControl(DWORD type) {
  const std::optional<StopRequest> req = requestForConsoleEvent(type);
  if (!req) return FALSE;
  std::shared_ptr<Termination> term;
  {
    std::lock_guard lock(g_mu);
    term = g_term;
  }
  if (term == nullptr) return FALSE;
  term->Request(req->exitCode);
  if (!req->endsProcess) return TRUE;
  // Windows ends the process once this returns: wait for the run's
  // clean-up and end it here with the run's code.
  if (const std::optional<int> code = term->WaitFinished(kEndingGrace)) ExitProcess(static_cast<UINT>(*code));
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
    g_term = term_;
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  std::lock_guard lock(g_mu);
  g_term = nullptr;
}

}  // namespace qv::qvl

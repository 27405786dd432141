// The process's console seam: the two output streams, whether standard error
// is a console, the password variable, and the interrupt that cancels the
// run. console_posix.cpp and console_win32.cpp supply the platform side;
// tests give the commands streams of their own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/secret.h"

namespace qv::qvl {

// A text sink. Write errors are ignored: a closed pipe must not stop the
// clean-up of a run.
class OutStream {
 public:
  virtual ~OutStream() = default;
  // Writes UTF-8 text as one piece.
  virtual void Write(std::string_view text) = 0;
};

// What a command may touch of its process.
struct Console {
  OutStream* out = nullptr;  // standard output
  OutStream* err = nullptr;  // standard error
  bool errIsTTY = false;     // standard error is a character device
  // The value of QUORVELIN_PASSWORD (empty when missing), read into a
  // wiping buffer.
  Secret (*passwordFromEnv)() = nullptr;
};

// The process's own console (standard streams, environment).
Console& ProcessConsole();

// Captures the console interrupt (Ctrl+C, Ctrl+Break on Windows; SIGINT
// elsewhere) for as long as it lives: the first one cancels the scope's
// context, later ones change nothing, and none ends the process. On POSIX it
// also makes a closed pipe an error instead of a fatal signal.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  Context Ctx() const { return scope_.Ctx(); }

 private:
  CancelScope scope_{Context::Background()};
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::qvl

// The process's console seam: the two output streams, whether standard error
// is a console, the password variable, and the requests to end the process
// that cancel the run. console_posix.cpp and console_win32.cpp supply the platform side;
// tests give the commands streams of their own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/secret.h"
#include "qvl/termination.h"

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

// Captures the requests to end the process for as long as it lives: the
// console interrupt (Ctrl+C, Ctrl+Break on Windows; SIGINT elsewhere), a
// closed terminal (the console's close event; SIGHUP), log-off and shut-down
// (the console's events) and SIGTERM. The first one cancels the context,
// later ones change nothing, and none ends the process before the run has
// cleaned up: it ends with the code Finish gives. On Windows the close,
// log-off and shut-down handlers wait for Finish (kEndingGrace at most),
// since the system ends the process once they return. On POSIX the guard
// also makes a closed pipe an error instead of a fatal signal.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  Context Ctx() const { return term_->Ctx(); }

  // The code the process ends with after the run returned `run_code`
  // (Termination::Finish).
  int Finish(int run_code) { return term_->Finish(run_code); }

 private:
  std::shared_ptr<Termination> term_ = std::make_shared<Termination>();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::qvl

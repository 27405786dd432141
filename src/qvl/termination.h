// How the console program answers a request to end it: the interrupt, a
// closed terminal, a log-off or shut-down, a plain termination signal. Every
// one cancels the run as the interrupt does, so the run rolls back what it
// made, and the process ends after that clean-up with the code of the first
// request. Portable: the platform sides in console_posix.cpp and
// console_win32.cpp only feed it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace qv::qvl {

// What the process ends with after a run stopped by a termination request.
struct StopRequest {
  int exitCode = 0;
  // The system ends the process as soon as the handler returns (a closed
  // console, log-off, shut-down), so the handler waits for the clean-up.
  bool endsProcess = false;
};

// The code a run cancelled by a POSIX signal ends with: 128 + its number,
// as a shell reports a process the signal ended.
int exitCodeForSignal(int signo);

// Why a run was cancelled, as the cancellation's cause tells it: a closed
// terminal (SIGHUP, the console's close event) or a request to end the
// process (SIGTERM, log-off, shut-down). Both Is(ErrContextCanceled). The
// interrupt has none: a plain cancellation is the user's Ctrl+C.
extern const Error ErrHangUp;
extern const Error ErrTerminated;

// The cause of the request that ends with `exit_code`; none for the
// interrupt, or a code that no request has.
Error stopCause(int exit_code);

// The error a run that ended with `err` is told by: when a termination
// request cancelled it, that request's cause, so that the user reads what
// stopped it; otherwise err.
Error stoppedBy(const Context& ctx, const Error& err);

// The Windows console control events by their numbers.
inline constexpr uint32_t kCtrlCEvent = 0;
inline constexpr uint32_t kCtrlBreakEvent = 1;
inline constexpr uint32_t kCtrlCloseEvent = 2;
inline constexpr uint32_t kCtrlLogoffEvent = 5;
inline constexpr uint32_t kCtrlShutdownEvent = 6;

// What a console control event asks, by the POSIX signal it stands for: Ctrl+C
// and Ctrl+Break are the interrupt (130), a closed console is a hang-up (129),
// log-off and shut-down are the system's termination request (143). Nothing
// for an event the program leaves to the system.
std::optional<StopRequest> requestForConsoleEvent(uint32_t type);

// Windows ends a process 5 seconds after a close, log-off or shut-down event;
// the handler waits for the clean-up a little less, so it still returns on
// its own.
inline constexpr std::chrono::milliseconds kEndingGrace{4500};

// One run's side of the termination requests: the cancellation they share,
// the first request's code, and the end of the run's clean-up that a handler
// may wait for. Thread-safe; not for a signal handler itself.
class Termination {
 public:
  Termination() = default;
  Termination(const Termination&) = delete;
  Termination& operator=(const Termination&) = delete;

  Context Ctx() const { return scope_.Ctx(); }

  // Cancels the run; later requests change nothing, and the first one's code
  // is the one kept.
  void Request(int exit_code);

  // Called once the run has returned `run_code`: a cancelled run (130) that a
  // request stopped ends with that request's code; any other code stands, as
  // the run finished before it saw the request. Wakes the waiting handlers.
  int Finish(int run_code);

  // Waits up to `limit` for Finish; its code, or nothing while the run is
  // still cleaning up.
  std::optional<int> WaitFinished(std::chrono::milliseconds limit);

 private:
  CancelScope scope_{Context::Background()};
  std::mutex mu_;
  std::condition_variable finished_cv_;
  int requested_ = 0;  // 0: no request yet
  std::optional<int> finished_;
};

}  // namespace qv::qvl

/*
 * Maps termination requests to exit codes and cancellation causes, and records one run's first
 * request. A handler calls Request, which keeps the first code and cancels the shared scope with
 * that code's cause. The run then returns, Finish swaps a cancelled result for the kept code, and
 * WaitFinished lets a handler for an ending event block until that happens.
 */
#include "qvl/termination.h"

#include "qvl/exit_codes.h"

namespace qv::qvl {

namespace {
constexpr int kSignalExitBase = 128;
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;
}  // namespace

// SIGINT gives 130, SIGHUP 129 and SIGTERM 143.
int exitCodeForSignal(int signo) { return kSignalExitBase + signo; }

const Error ErrHangUp = NewErrorMatching("터미널이 닫혀(SIGHUP) 작업을 취소했습니다", &ErrContextCanceled);
const Error ErrTerminated = NewErrorMatching("종료 요청(SIGTERM)을 받아 작업을 취소했습니다", &ErrContextCanceled);

Error stopCause(int exit_code) {
  if (exit_code == exitCodeForSignal(kSigHup)) return ErrHangUp;
  if (exit_code == exitCodeForSignal(kSigTerm)) return ErrTerminated;
  return {};
}

Error stoppedBy(const Context& ctx, const Error& err) {
  // Only a cancellation whose context is already done is replaced: a hang-up or termination cause
  // wins, while a plain interrupt keeps err.
  if (!Is(err, ErrContextCanceled) || !ctx.Done()) return err;
  Error cause = ctx.Cause();
  return Is(cause, ErrHangUp) || Is(cause, ErrTerminated) ? cause : err;
}

std::optional<StopRequest> requestForConsoleEvent(uint32_t type) {
  switch (type) {
    case kCtrlCEvent:
    case kCtrlBreakEvent: return StopRequest{exitCodeForSignal(kSigInt), false};
    case kCtrlCloseEvent: return StopRequest{exitCodeForSignal(kSigHup), true};
    case kCtrlLogoffEvent:
    case kCtrlShutdownEvent: return StopRequest{exitCodeForSignal(kSigTerm), true};
    default: return std::nullopt;
  }
}

void Termination::Request(int exit_code) {
  {
    std::lock_guard lock(mu_);
    // Zero marks that no request has come yet, so a second request keeps the first code.
    if (requested_ == 0) requested_ = exit_code;
  }
  scope_.Cancel(stopCause(exit_code));  // idempotent: the first cause stays
}

int Termination::Finish(int run_code) {
  int code = run_code;
  {
    std::lock_guard lock(mu_);
    if (run_code == kExitCanceled && requested_ != 0) code = requested_;
    finished_ = code;
  }
  finished_cv_.notify_all();
  return code;
}

std::optional<int> Termination::WaitFinished(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  finished_cv_.wait_for(lock, limit, [&] { return finished_.has_value(); });
  return finished_;
}

}  // namespace qv::qvl

// Cancellation tokens.
//
// A `Context` is a cheap, copyable handle on a cancellation state. Contexts
// form a tree: cancelling one cancels every context derived from it. Every
// long operation takes a Context and tests `Done()`/`Err()` per entry and per
// loop; blocking waits (channels, the pipeline) wake up on cancellation
// through `AfterDone`.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"

namespace qv {

// What `Context::Err()` returns once the context is cancelled.
extern const Error ErrContextCanceled;  // "context canceled"

namespace detail {
struct ContextState;
}

class Context {
 public:
  // The root: never cancelled.
  static Context Background();

  bool Done() const noexcept;
  // Empty while live; ErrContextCanceled after cancellation.
  Error Err() const;
  // The error given to `CancelScope::Cancel`, or Err() when none was given.
  Error Cause() const;

  // Runs fn once the context is cancelled (at once, on this thread, when it
  // already is). Returns a handle for `StopAfterDone`; fn runs outside any of
  // the context's locks, on the cancelling thread.
  uint64_t AfterDone(std::function<void()> fn) const;
  // Forgets a callback that has not run yet. Returns false when it has run;
  // when it is running on another thread, waits until it has finished, so the
  // caller may then free what the callback uses.
  bool StopAfterDone(uint64_t handle) const;

 private:
  friend class CancelScope;
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

// Derives a child context that can be cancelled on its own; cancelling the
// parent cancels it too. Destroying the scope cancels the child, so work
// started under it cannot outlive it unnoticed.
class CancelScope {
 public:
  explicit CancelScope(const Context& parent);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  Context Ctx() const { return ctx_; }
  // Idempotent; the first cause is kept.
  void Cancel(Error cause = {});

 private:
  Context parent_;
  Context ctx_;
  uint64_t parent_hook_ = 0;
};

}  // namespace qv

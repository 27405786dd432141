// Chan<T>: a bounded, closable FIFO between threads, in the manner of a Go
// channel.
//
// - `Send` blocks while the channel is full; it gives up (returning false)
//   when the channel is closed or the context is cancelled, and the value is
//   then dropped.
// - `TrySend` never blocks: false when full or closed.
// - `Recv` blocks until a value arrives, and returns nullopt once the channel
//   is closed and drained; values sent before `Close` are still delivered.
// - `Close` is idempotent and wakes every waiter.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace qv {

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  bool TrySend(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  bool Send(T v, const Context& ctx = Context::Background()) {
    WakeOnCancel wake(*this, ctx);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || q_.size() < cap_ || ctx.Done(); });
    if (closed_ || ctx.Done()) return false;
    q_.push_back(std::move(v));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  std::optional<T> Recv(const Context& ctx = Context::Background()) {
    WakeOnCancel wake(*this, ctx);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_ || ctx.Done(); });
    return PopAndWake(lock);
  }

  std::optional<T> TryRecv() {
    std::unique_lock lock(mu_);
    return PopAndWake(lock);
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return q_.size();
  }

 private:
  // Takes the oldest value, if any, and wakes blocked senders.
  std::optional<T> PopAndWake(std::unique_lock<std::mutex>& lock) {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return v;
  }

  // Wakes this channel's waiters when ctx is cancelled, for as long as one
  // blocking call lasts.
  class WakeOnCancel {
   public:
    WakeOnCancel(Chan& ch, const Context& ctx) : ctx_(ctx) {
      handle_ = ctx_.AfterDone([&ch] {
        { std::lock_guard lock(ch.mu_); }  // orders the wake after the waiter's check
        ch.cv_.notify_all();
      });
    }
    ~WakeOnCancel() { ctx_.StopAfterDone(handle_); }
    WakeOnCancel(const WakeOnCancel&) = delete;
    WakeOnCancel& operator=(const WakeOnCancel&) = delete;

   private:
    const Context& ctx_;
    uint64_t handle_;
  };

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace qv

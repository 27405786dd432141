// The FIFO behind Window::Post: closures from any thread, run one at a time
// on the UI thread, never under the lock.
//
// A closure pushed while RunPending is running runs in the same pass. After
// Close, pushes are refused and the closures still queued are destroyed
// unrun (outside the lock), so a thread waiting on what a closure holds (a
// promise, say) is released instead of hanging on a window that is gone.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace qv::winui {

class PostQueue {
 public:
  using Closure = std::move_only_function<void()>;

  PostQueue() = default;
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;
  ~PostQueue() { Close(); }

  // Any thread. False for an empty closure or after Close; fn is then
  // destroyed before Push returns.
  bool Push(Closure fn);
  // The owner's thread: runs closures until the queue is empty; returns how
  // many ran.
  size_t RunPending();
  // Any thread; idempotent.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::deque<Closure> queue_;  // guarded by mu_
  bool closed_ = false;        // guarded by mu_
};

}  // namespace qv::winui

#include "winui/post_queue.h"

#include <utility>

namespace qv::winui {

bool PostQueue::Push(Closure fn) {
  if (!fn) return false;
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      queue_.push_back(std::move(fn));
      return true;
    }
  }
  // Refused: fn dies here, outside the lock, releasing whatever it holds.
  return false;
}

size_t PostQueue::RunPending() {
  size_t ran = 0;
  for (;;) {
    Closure fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

void PostQueue::Close() {
  std::deque<Closure> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // dropped is destroyed here, unlocked: a closure's captures may wake
  // threads that post again (and are refused).
}

bool PostQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace qv::winui

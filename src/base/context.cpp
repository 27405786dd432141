#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qv {

const Error ErrContextCanceled = NewError("context canceled");

namespace detail {

struct ContextState {
  std::atomic<bool> done{false};
  std::mutex mu;
  Error cause;                                        // guarded by mu
  uint64_t next_handle = 1;                           // guarded by mu
  std::map<uint64_t, std::function<void()>> hooks;    // guarded by mu
  bool cancelable = true;                             // false only for Background
  // The hook being run by Cancel, so that StopAfterDone can wait for it: a
  // caller that stopped its hook may free what the hook touches.
  uint64_t running = 0;                               // guarded by mu
  std::thread::id running_on;                         // guarded by mu
  std::condition_variable hook_done;

  void Cancel(Error why) {
    std::unique_lock lock(mu);
    if (done.load(std::memory_order_relaxed)) return;
    cause = why ? std::move(why) : ErrContextCanceled;
    done.store(true, std::memory_order_release);
    while (!hooks.empty()) {
      auto node = hooks.extract(hooks.begin());
      running = node.key();
      running_on = std::this_thread::get_id();
      lock.unlock();
      node.mapped()();
      lock.lock();
      running = 0;
      hook_done.notify_all();
    }
  }
};

}  // namespace detail

Context Context::Background() {
  static const auto root = [] {
    auto s = std::make_shared<detail::ContextState>();
    s->cancelable = false;
    return s;
  }();
  return Context(root);
}

bool Context::Done() const noexcept { return s_ && s_->done.load(std::memory_order_acquire); }

Error Context::Err() const { return Done() ? ErrContextCanceled : Error(); }

Error Context::Cause() const {
  if (!Done()) return {};
  std::lock_guard lock(s_->mu);
  return s_->cause;
}

uint64_t Context::AfterDone(std::function<void()> fn) const {
  if (!s_ || !s_->cancelable) return 0;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->done.load(std::memory_order_relaxed)) {
      const uint64_t handle = s_->next_handle++;
      s_->hooks.emplace(handle, std::move(fn));
      return handle;
    }
  }
  fn();
  return 0;
}

bool Context::StopAfterDone(uint64_t handle) const {
  if (!s_ || handle == 0) return false;
  std::unique_lock lock(s_->mu);
  if (s_->hooks.erase(handle) > 0) return true;
  if (s_->running_on != std::this_thread::get_id()) {
    s_->hook_done.wait(lock, [&] { return s_->running != handle; });
  }
  return false;
}

CancelScope::CancelScope(const Context& parent)
    : parent_(parent), ctx_(Context(std::make_shared<detail::ContextState>())) {
  // The hook holds the child weakly: a finished scope must not be kept alive
  // by a long-lived parent.
  std::weak_ptr<detail::ContextState> child = ctx_.s_;
  parent_hook_ = parent_.AfterDone([child, parent = parent_] {
    if (auto s = child.lock()) s->Cancel(parent.Cause());
  });
}

CancelScope::~CancelScope() {
  parent_.StopAfterDone(parent_hook_);
  Cancel();
}

void CancelScope::Cancel(Error cause) { ctx_.s_->Cancel(std::move(cause)); }

}  // namespace qv

/*
 * Implements the one-shot Signal on a mutex and condition variable, and the process-wide clock
 * that reads steady_clock and waits on the signal itself.
 */
#include "quorvelin/clock.h"

namespace qv::quorvelin {

void Signal::Set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  // Notified after unlocking so woken waiters can take the mutex at once; each wait's predicate
  // covers spurious wakeups.
  cv_.notify_all();
}

bool Signal::IsSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return set_; });
}

bool Signal::WaitUntil(TimePoint deadline) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return set_; });
}

namespace {

class systemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(const Signal& s, TimePoint deadline) override { return s.WaitUntil(deadline); }
};

}  // namespace

Clock& SystemClock() {
  static systemClock clock;
  return clock;
}

}  // namespace qv::quorvelin

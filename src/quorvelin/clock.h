// Time as the runner sees it, behind a seam so its decisions (when to show
// the window, what the still time is) run in tests on a clock they move by
// hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::quorvelin {

using TimePoint = std::chrono::steady_clock::time_point;

// A one-shot event between threads: set once, waited for by anyone.
class Signal {
 public:
  void Set();
  bool IsSet() const;
  void Wait() const;
  // True when set before the deadline passed.
  bool WaitUntil(TimePoint deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Blocks until s is set or d has passed on this clock; true when set.
  virtual bool WaitFor(const Signal& s, std::chrono::nanoseconds d) = 0;
};

// The monotonic system clock.
Clock& SystemClock();

}  // namespace qv::quorvelin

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
  // Blocks until s is set or this clock reached the deadline; true when set.
  virtual bool WaitUntil(const Signal& s, TimePoint deadline) = 0;
};

// The monotonic system clock.
Clock& SystemClock();

}  // namespace qv::quorvelin

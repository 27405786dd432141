// The pause between typing in the search box and filtering the list: each
// change of the text pushes the moment back, and a timer that fires every
// tick period applies the text once that moment has passed, so the filter
// follows the typing 150 to 300 ms after the last keystroke, once.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qv::quorvelin {

class searchDelay {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDelay{150};
  // How often the window's timer should call Due.
  static constexpr std::chrono::milliseconds kTickPeriod{150};

  // Records the text; it becomes due kDelay after now.
  void Schedule(std::string text, clock::time_point now);

  // The pending text once its moment has passed (and only once); nothing
  // before that or when nothing is pending.
  std::optional<std::string> Due(clock::time_point now);

  bool Pending() const { return hasPend_; }

 private:
  std::string pending_;
  bool hasPend_ = false;
  clock::time_point dueAt_{};
};

}  // namespace qv::quorvelin

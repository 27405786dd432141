// Glue between the engine's records and the output object: the per-entry
// callback and the elapsed-time clock of one archive operation.
#pragma once

#include <chrono>

#include "app/options.h"
#include "app/results.h"
#include "qvl/ui.h"

namespace qv::qvl {

inline entryReport toReport(const app::EntryEvent& ev) {
  return {ev.Path, ev.Dest, ev.Status, ev.Size, ev.Err ? ev.Err.Message() : std::string(), ev.Notes};
}

// The engine's OnEntry for one command's style, bound to its output object.
inline app::OnEntryFn entryCallback(ui& u, entryStyle style) {
  return [&u, style](const app::EntryEvent& ev) { reportEntry(u, style, toReport(ev)); };
}

class stopwatch {
 public:
  std::chrono::nanoseconds elapsed() const {
    return roundToMillis(std::chrono::steady_clock::now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace qv::qvl

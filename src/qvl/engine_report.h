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

// The "done" record of a create or update run (an update result carries the
// create counters).
inline doneRecord writeDone(const app::CreateResult& res, const Error& err, std::chrono::nanoseconds elapsed) {
  doneRecord done;
  done.status = err ? "error" : res.Partial() ? "partial" : "ok";
  done.ok = res.Files;
  done.failed = res.Failed;
  done.skipped = res.Skipped;
  done.bytes = res.Bytes;
  done.elapsed = elapsed;
  return done;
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

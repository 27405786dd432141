// Glue between the engine's records and the output object: the per-entry
// callback, the progress line around one archive operation and its
// elapsed-time clock.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/results.h"
#include "qvl/text.h"
#include "qvl/ui.h"

namespace qv::qvl {

inline entryReport toReport(const app::EntryEvent& ev) {
  return {ev.Path, ev.Dest, ev.Status, ev.Size, ev.Err ? ErrorText(ev.Err) : std::string(), ev.Notes, ev.Unchecked};
}

// The engine's OnEntry for one command's style, bound to its output object.
inline app::OnEntryFn entryCallback(ui& u, entryStyle style) {
  return [&u, style](const app::EntryEvent& ev) {
    // A sound entry without notes prints nothing unless the output is JSON
    // or verbose: its report, three copies of its texts, is not made.
    if (!u.json() && !u.verbose() && ev.Status == app::kStatusOK && ev.Notes.empty() && ev.Unchecked.empty()) return;
    reportEntry(u, style, toReport(ev));
  };
}

// Runs one engine operation, run(opts), under a progress line for label:
// the options' progress channel and entry callback are bound to u for the
// call and cleared after it (the caller's record outlives the line), and the
// line is gone before the caller reports. Gives what run gives.
template <class Options, class Run>
auto withProgress(ui& u, const std::string& label, entryStyle style, Options& opts, Run&& run) {
  auto sink = u.startProgress(label);
  opts.Progress = sink->ch();
  opts.OnEntry = entryCallback(u, style);
  auto out = run(opts);
  sink->stop();
  u.clearLine();
  opts.Progress = nullptr;
  opts.OnEntry = nullptr;
  return out;
}

// What the reader told of the archive that is no damage, a line each on
// standard error beside the entries' errors, labelled as a note: it fails
// nothing, so quiet and JSON modes leave it out (JSON carries it in the
// "done" record).
inline void tellArchiveNotes(ui& u, const std::string& label, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) u.logf("  참고  %s: %s\n", label, note);
}

// The summary's count of the files that came out whole but that no check
// covers, each told beside its entry; nothing when there are none.
inline void tellUnchecked(ui& u, int unchecked) {
  if (unchecked > 0) u.printf("  검사로 확인하지 못한 파일 %s개 (압축 스트림이 잘려 검사값이 없다)\n", comma(unchecked));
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

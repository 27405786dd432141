// The pass over the planned files of an archive that extraction and test
// share: the one-pass road for a solid reader, else the ordered worker
// pipeline; the counting of every event, the error policy, and the damage the
// reader reports beyond its members. What is done for one entry is the
// operation's own step. Only src/app and its tests include this header.
//
// Threads: the step runs on the pipeline's workers (several at once), or on
// the caller's thread inside a one-pass stream or when one worker is all the
// pass has. Record takes the run's lock for the counters and calls OnEntry
// outside it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine_internal.h"
#include "app/options.h"
#include "app/results.h"
#include "archive/reader.h"
#include "archive/unchecked.h"
#include "archive/reporter.h"
#include "base/context.h"
#include "base/io.h"
#include "vfs/volume.h"

namespace qv::app::detail {

// A result's counters that a pass fills: Files (or OK), Skipped, Failed,
// the failure list and the failures past it, and of Done those no check
// covers; guarded by Lock.
struct Tally {
  std::mutex* Lock = nullptr;
  int* Done = nullptr;
  int* Skipped = nullptr;
  int* Failed = nullptr;
  std::vector<archive::ErrEntry>* Errors = nullptr;
  int* MoreErrors = nullptr;
  int* Unchecked = nullptr;  // the "ok" events no check covers
};

// What the pass does for one planned entry: the event of the entry at
// `index` of the listing. data is the entry's stream on the one-pass road,
// else null (the step opens the entry); pos is its plan position.
using PlanEntryFn = std::function<EntryEvent(const Context& ctx, size_t index, io::Reader* data, size_t pos)>;

struct PlanConfig {
  std::string Op;  // the failure list's operation: "extract" or "test"
  archive::ErrorAction OnError = archive::ErrorAction::kAbort;
  // A failure that ends the pass whatever OnError says; absent: none does.
  std::function<bool(const Error&)> Fatal;
  OnEntryFn OnEntry;
  archive::ReporterPtr Rep;
  Tally Counts;
};

class PlanRunner {
 public:
  PlanRunner(archive::Reader& r, PlanConfig c);

  // Whether a pass over this reader takes the one-pass road (one worker).
  static bool OnePass(archive::Reader& r);

  // Runs step over the plan (indexes into entries, listing order) with
  // `workers` workers on the worker road. Every event is recorded once, in
  // plan order; a failure ends the pass under abort, and a fatal one always.
  // When a failure ends the pass, the entries other workers were reading
  // fail with the cancellation: under abort each of them counts as a
  // failure too, under skip or retry none does (the sink takes nothing
  // after the stop), whatever the operation.
  // The pass's error: the first error that ended it, else the caller's
  // cancellation.
  Error Run(const Context& ctx, const std::vector<archive::Entry>& entries, const std::vector<size_t>& plan,
            int workers, const PlanEntryFn& step);

  // Counts an event, then reports it outside the lock. From any thread.
  void Record(const EntryEvent& ev);
  // Whether an event ends the pass.
  bool Ends(const EntryEvent& ev) const;

  // The archive's own damage after the pass, as one more failed item named
  // `name`: items grows by one (under the lock) and the reporter's totals
  // with it. The error when it ends the run (under abort), else none. The
  // members already done stay as they are: they were read whole before the
  // damage.
  Error RecordDamage(const std::string& name, int& items, int64_t total);

 private:
  // The step, telling the damage check of a failed entry, and naming on a
  // sound one what no check covers.
  EntryEvent Step(const PlanEntryFn& step, const Context& ctx, const archive::Entry& e, size_t index, io::Reader* data,
                  size_t pos);
  Error RunSolid(const Context& ctx, archive::SolidReader& sr, const std::vector<archive::Entry>& entries,
                 const std::vector<size_t>& plan, const PlanEntryFn& step);
  // One worker: the entries are read on the caller's thread, one after the
  // other, with the events and stops of the worker road; handing each entry
  // to a thread and its event to another cost more than reading a small one.
  Error RunHere(const Context& ctx, const std::vector<archive::Entry>& entries, const std::vector<size_t>& plan,
                const PlanEntryFn& step);
  Error RunWorkers(const Context& ctx, const std::vector<archive::Entry>& entries, const std::vector<size_t>& plan,
                   int workers, const PlanEntryFn& step);

  archive::Reader& r_;
  const archive::UncheckedMembers* unchecked_;  // null for a reader without the ability
  PlanConfig c_;
  DamageCheck damage_;
};

// The worker count of a pass: one for a plan of at most one file or a
// reader that cannot open entries concurrently; Threads when above 0;
// otherwise the processors (at least one), no more than the drive written to
// takes (`out`; null when the pass writes nothing) and than the planned
// files, bounded by the memory budget at the codecs' read memory plus a copy
// buffer per worker.
int workerCount(int planned, bool concurrent_open, int threads, int processors, const vfs::Volume* out,
                int64_t memory_budget, int64_t codec_memory);

}  // namespace qv::app::detail

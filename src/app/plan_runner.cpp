// One pass over a plan of archive members, shared by extraction and test.
#include "app/plan_runner.h"

#include <algorithm>

#include "parallel/pipeline.h"

namespace qv::app::detail {

PlanRunner::PlanRunner(archive::Reader& r, PlanConfig c)
    : r_(r), unchecked_(dynamic_cast<const archive::UncheckedMembers*>(&r)), c_(std::move(c)), damage_(r) {}

// solidReader yields null for a format that allows concurrent opens, so only a SolidReader of a
// non-concurrent format takes the one-pass road.
bool PlanRunner::OnePass(archive::Reader& r) { return solidReader(r) != nullptr; }

void PlanRunner::Record(const EntryEvent& ev) {
  {
    // The lock covers only the counters; OnEntry runs after it is released, so a slow callback
    // does not hold up other workers.
    std::lock_guard lock(*c_.Counts.Lock);
    if (ev.Status == kStatusOK) {
      ++*c_.Counts.Done;
      // An "ok" event counts as unchecked only when the tally has somewhere to put it.
      if (!ev.Unchecked.empty() && c_.Counts.Unchecked != nullptr) ++*c_.Counts.Unchecked;
    } else if (ev.Status == kStatusSkip) {
      ++*c_.Counts.Skipped;
    } else {
      ++*c_.Counts.Failed;
      // Failures past kMaxErrors only raise MoreErrors.
      keepError(*c_.Counts.Errors, *c_.Counts.MoreErrors, archive::ErrEntry(ev.Path, c_.Op, ev.Err));
    }
  }
  archive::AddItems(c_.Rep, 1);
  if (c_.OnEntry) c_.OnEntry(ev);
}

bool PlanRunner::Ends(const EntryEvent& ev) const {
  if (ev.Status != kStatusError) return false;
  // Only errors end a pass; under skip or retry an error still ends it when Fatal accepts it.
  return c_.OnError == archive::ErrorAction::kAbort || (c_.Fatal && c_.Fatal(ev.Err));
}

EntryEvent PlanRunner::Step(const PlanEntryFn& step, const Context& ctx, const archive::Entry& e, size_t index,
                            io::Reader* data, size_t pos) {
  EntryEvent ev = step(ctx, index, data, pos);
  // Telling the damage check which member failed keeps the archive's damage at that member from
  // being reported a second time by RecordDamage.
  if (ev.Status == kStatusError) damage_.Failed(e);
  if (ev.Status == kStatusOK && unchecked_ != nullptr) ev.Unchecked = unchecked_->UncheckedWhy(e);
  return ev;
}

Error PlanRunner::Run(const Context& ctx, const std::vector<archive::Entry>& entries, const std::vector<size_t>& plan,
                      int workers, const PlanEntryFn& step) {
  // The one-pass road ignores the worker count, since the whole archive is read as one stream.
  if (archive::SolidReader* sr = solidReader(r_)) return RunSolid(ctx, *sr, entries, plan, step);
  return RunWorkers(ctx, entries, plan, workers, step);
}

Error PlanRunner::RunSolid(const Context& ctx, archive::SolidReader& sr, const std::vector<archive::Entry>& entries,
                           const std::vector<size_t>& plan, const PlanEntryFn& step) {
  Error err = streamPlan(
      ctx, sr, entries,
      [&](size_t index, io::Reader& data) -> Error {
        EntryEvent ev = Step(step, ctx, entries[index], index, &data, 0);
        Record(ev);
        // A non-empty error stops the stream, and an empty one lets it go on to the next member.
        return Ends(ev) ? ev.Err : Error();
      },
      plan);
  if (err) return err;
  // The stream ended without error, but a cancellation of ctx is still the pass's result.
  return ctx.Err();
}

Error PlanRunner::RunHere(const Context& ctx, const std::vector<archive::Entry>& entries,
                          const std::vector<size_t>& plan, const PlanEntryFn& step) {
  try {
    for (size_t pos = 0; pos < plan.size(); ++pos) {
      if (ctx.Done()) return ctx.Err();
      const size_t index = plan[pos];
      EntryEvent ev = Step(step, ctx, entries[index], index, nullptr, pos);
      // An ending event is recorded before returning; an event that arrives after a stop is never
      // recorded.
      if (Ends(ev)) {
        Record(ev);
        return ev.Err;
      }
      // As on the worker road, nothing is counted once the pass was stopped.
      if (ctx.Done()) return ctx.Err();
      Record(ev);
    }
  } catch (...) {
    return parallel::detail::CurrentExceptionError();
  }
  return ctx.Err();
}

Error PlanRunner::RunWorkers(const Context& ctx, const std::vector<archive::Entry>& entries,
                             const std::vector<size_t>& plan, int workers, const PlanEntryFn& step) {
  // With one worker or none, the entries are read on the caller's thread.
  if (workers <= 1) return RunHere(ctx, entries, plan, step);
  parallel::Options po;
  po.Workers = workers;
  auto pipe = parallel::Pipeline<size_t, EntryEvent>::Start(
      ctx, po,
      [&](const Context& wctx, size_t& pos) -> qv::Result<EntryEvent> {
        const size_t index = plan[pos];
        EntryEvent ev = Step(step, wctx, entries[index], index, nullptr, pos);
        // The sink takes nothing once the pipeline stops, so an event that
        // stops it is counted here. Under abort that includes the entries
        // cut short by another entry's stop: they fail with the cancellation.
        if (Ends(ev)) {
          Record(ev);
          return ev.Err;
        }
        return ev;
      },
      [this](EntryEvent ev) -> Error {
        Record(ev);
        return {};
      });
  Error refused;
  for (size_t pos = 0; pos < plan.size(); ++pos) {
    // Each entry is submitted with its listed size. Submit fails once the pipeline has stopped,
    // and the loop then gives up on the rest of the plan.
    if (Error err = pipe->Submit(pos, entries[plan[pos]].Size)) {
      refused = err;
      break;
    }
  }
  // Close waits for the workers and returns the error that stopped the pipeline, which takes
  // precedence over the refusal.
  if (Error err = pipe->Close()) return err;
  // ErrAborted from Submit only says the pipeline had stopped; the cause comes from Close or ctx.
  if (refused && refused != parallel::ErrAborted) return refused;
  return ctx.Err();
}

Error PlanRunner::RecordDamage(const std::string& name, int& items, int64_t total) {
  // The result is empty when there is no damage, or when it was already reported through a failed
  // member.
  Error damage = damage_.Pending();
  if (!damage) return {};
  {
    std::lock_guard lock(*c_.Counts.Lock);
    // items grows and the reporter's totals are set again under the lock, so the extra item is
    // counted before it is recorded.
    ++items;
    archive::SetTotals(c_.Rep, total, items);
  }
  const EntryEvent ev{.Path = name, .Status = kStatusError, .Err = damage};
  Record(ev);
  return Ends(ev) ? damage : Error();
}

int workerCount(int planned, bool concurrent_open, int threads, int processors, const vfs::Volume* out,
                int64_t memory_budget, int64_t codec_memory) {
  if (planned <= 1 || !concurrent_open) return 1;
  if (threads > 0) return threads;
  const int p = std::max(processors, 1);
  // Example: 8 processors, a drive taking 4 writers and 10 planned files give n = 4; with 2
  // planned files, n = 2.
  const int n = std::min(out != nullptr ? out->WriteWorkers(p) : p, planned);
  // Each worker is costed at the codec memory plus one copy buffer against the memory budget.
  return parallel::WorkerCount(memory_budget, codec_memory + static_cast<int64_t>(kCopyBufSize), n);
}

}  // namespace qv::app::detail

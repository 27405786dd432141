// The progress reporter of one operation.
//
// A `Reporter` turns counters that workers bump as fast as they like into at
// most one `Progress` snapshot per interval (100 ms) on the caller's queue.
// Sends never wait: a full queue drops the snapshot, and the next one carries
// the newer counters. Only `Flush`, called by the controlling thread at the
// end of an operation, waits for the consumer.
//
// Ownership: every thread of an operation holds the reporter through a
// shared_ptr; the queue belongs to the consumer, which drains and closes it.
// The reporter never closes it.
//
// Every operation is a free function that takes the shared_ptr and does
// nothing when it is empty; those that send (AddBytes, AddItems, SetPath,
// SetPhase, Flush) also do nothing when the reporter has no queue.
//
// Thread safety: every function may be called from any thread at any time.
// Counters, totals, phase and path are atomics; only the speed estimate takes
// a small lock, and only while a snapshot is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "archive/progress.h"
#include "base/context.h"
#include "base/io.h"

namespace qv::archive {

class Reporter;
using ReporterPtr = std::shared_ptr<Reporter>;

// Made even when ch is null (then it only keeps totals). The totals are final
// from the start; a creation that still discovers its inputs clears the flag.
ReporterPtr NewReporter(ProgressSink ch, int64_t total_bytes, int64_t total_items);

// The same with its own monotonic clock (nanoseconds, any origin) and
// interval; an interval of 0 sends on every counter update.
ReporterPtr NewReporterWithClock(ProgressSink ch, int64_t total_bytes, int64_t total_items,
                                 std::function<int64_t()> monotonic_ns, std::chrono::nanoseconds interval);

// Counts n bytes / items done and sends a snapshot when the interval passed.
void AddBytes(const ReporterPtr& r, int64_t n);
void AddItems(const ReporterPtr& r, int64_t n);
// The member being worked on; empty for none. Sends nothing.
void SetPath(const ReporterPtr& r, std::string path);
// Sends nothing.
void SetTotals(const ReporterPtr& r, int64_t bytes, int64_t items);
void SetTotalsFinal(const ReporterPtr& r, bool final_totals);
// Stores the phase, clears the current path and sends at once, unthrottled
// and without waiting.
void SetPhase(const ReporterPtr& r, Phase phase);
// Sends the current state and waits until the queue takes it or ctx is
// cancelled; a snapshot not taken by then is dropped. A closed queue takes
// nothing and does not block.
void Flush(const ReporterPtr& r, const Context& ctx);

class Reporter {
 public:
  Reporter(ProgressSink ch, int64_t total_bytes, int64_t total_items, std::function<int64_t()> monotonic_ns,
           std::chrono::nanoseconds interval);
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

 private:
  friend void AddBytes(const ReporterPtr&, int64_t);
  friend void AddItems(const ReporterPtr&, int64_t);
  friend void SetPath(const ReporterPtr&, std::string);
  friend void SetTotals(const ReporterPtr&, int64_t, int64_t);
  friend void SetTotalsFinal(const ReporterPtr&, bool);
  friend void SetPhase(const ReporterPtr&, Phase);
  friend void Flush(const ReporterPtr&, const Context&);

  // Lets at most one caller per interval through to emit().
  void MaybeEmit();
  // Offers a snapshot to the queue without waiting.
  void Emit();
  // Reads every counter and moves the speed estimate.
  Progress Snapshot();

  // lastSent before the first throttled send: the first call always sends,
  // whatever the clock's origin.
  static constexpr int64_t kNeverSent = INT64_MIN;

  const ProgressSink ch_;
  const int64_t interval_ns_;
  const std::function<int64_t()> now_ns_;

  std::atomic<int64_t> bytes_done_{0};
  std::atomic<int64_t> items_done_{0};
  std::atomic<int32_t> phase_{0};
  std::atomic<int64_t> bytes_total_;
  std::atomic<int64_t> items_total_;
  // A plain mutex rather than std::atomic<std::shared_ptr>: libstdc++ 12 locks
  // that type in a way ThreadSanitizer cannot see.
  mutable std::mutex path_mu_;
  std::shared_ptr<const std::string> cur_path_;  // guarded by path_mu_
  std::atomic<bool> totals_final_{true};
  std::atomic<int64_t> last_sent_{kNeverSent};

  std::mutex speed_mu_;  // guards the three below
  int64_t last_bytes_ = 0;
  int64_t last_time_ns_;
  double speed_ = 0;
};

// A byte sink that counts what passes through it into a reporter. Does not own
// the sink underneath; the reporter may be null. One writer, one thread.
class CountingWriter final : public io::Writer {
 public:
  CountingWriter(io::Writer& w, ReporterPtr r) : w_(w), r_(std::move(r)) {}
  // The sink's count and error unchanged; only the bytes it took are counted.
  io::IoResult Write(std::span<const std::byte> p) override;

 private:
  io::Writer& w_;
  ReporterPtr r_;
};

}  // namespace qv::archive

/*
 * Workers report progress through the free functions, which bump atomic counters. Each counter
 * update calls MaybeEmit, and a compare-exchange on last_sent_ lets one caller per interval
 * through to Emit. Emit offers a Snapshot to the sink without waiting. Snapshot reads every
 * counter and path and moves a smoothed byte rate under speed_mu_. SetPhase sends at once past the
 * throttle, and Flush sends and waits under a context. The clock can be injected; by default it is
 * the steady clock.
 */
#include "archive/reporter.h"

#include <limits>

namespace qv::archive {
namespace {

// The interval NewReporter uses, so at most ten throttled sends per second.
constexpr std::chrono::milliseconds kInterval{100};

// Throttling and speed need elapsed time only; a monotonic clock keeps a
// wall-clock step from stalling or bursting the sends.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Progress carries item counts as int, so 64-bit counts clamp instead of wrapping: 3,000,000,000
// becomes 2,147,483,647.
int SaturatedInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

// A negative interval becomes 0, which sends on every update, and a null clock falls back to
// SteadyNowNs. last_time_ns_ is declared after now_ns_, so the clock exists when it seeds the
// first speed sample.
Reporter::Reporter(ProgressSink ch, int64_t total_bytes, int64_t total_items, std::function<int64_t()> monotonic_ns,
                   std::chrono::nanoseconds interval)
    : ch_(std::move(ch)),
      interval_ns_(interval.count() < 0 ? 0 : interval.count()),
      now_ns_(monotonic_ns ? std::move(monotonic_ns) : std::function<int64_t()>(SteadyNowNs)),
      bytes_total_(total_bytes),
      items_total_(total_items),
      last_time_ns_(now_ns_()) {}

ReporterPtr NewReporter(ProgressSink ch, int64_t total_bytes, int64_t total_items) {
  return std::make_shared<Reporter>(std::move(ch), total_bytes, total_items, nullptr, kInterval);
}

ReporterPtr NewReporterWithClock(ProgressSink ch, int64_t total_bytes, int64_t total_items,
                                 std::function<int64_t()> monotonic_ns, std::chrono::nanoseconds interval) {
  return std::make_shared<Reporter>(std::move(ch), total_bytes, total_items, std::move(monotonic_ns), interval);
}

void AddBytes(const ReporterPtr& r, int64_t n) {
  // Without a sink the done counters stay at zero, and only the totals are kept.
  if (!r || !r->ch_) return;
  r->bytes_done_.fetch_add(n, std::memory_order_relaxed);
  r->MaybeEmit();
}

void AddItems(const ReporterPtr& r, int64_t n) {
  if (!r || !r->ch_) return;
  r->items_done_.fetch_add(n, std::memory_order_relaxed);
  r->MaybeEmit();
}

void SetPath(const ReporterPtr& r, std::string path) {
  if (!r || !r->ch_) return;
  // The string is built before the lock, so the lock covers only the pointer swap. An empty path
  // stores null, which Snapshot reports as no CurrentPath.
  auto shared = path.empty() ? nullptr : std::make_shared<const std::string>(std::move(path));
  std::lock_guard lock(r->path_mu_);
  r->cur_path_ = std::move(shared);
}

void SetTotals(const ReporterPtr& r, int64_t bytes, int64_t items) {
  // Totals are stored even without a sink.
  if (!r) return;
  r->bytes_total_.store(bytes, std::memory_order_relaxed);
  r->items_total_.store(items, std::memory_order_relaxed);
}

void SetTotalsFinal(const ReporterPtr& r, bool final_totals) {
  if (!r) return;
  r->totals_final_.store(final_totals, std::memory_order_relaxed);
}

void SetPhase(const ReporterPtr& r, Phase phase) {
  if (!r || !r->ch_) return;
  r->phase_.store(static_cast<int32_t>(phase), std::memory_order_relaxed);
  {
    // Clearing the path stops the previous phase's member from showing under the new phase.
    std::lock_guard lock(r->path_mu_);
    r->cur_path_ = nullptr;
  }
  // Emit bypasses MaybeEmit, so this send neither waits for nor resets the throttle.
  r->Emit();
}

void Flush(const ReporterPtr& r, const Context& ctx) {
  if (!r || !r->ch_) return;
  r->ch_->Send(r->Snapshot(), ctx);
}

void Reporter::MaybeEmit() {
  // With interval 0 there is nothing to throttle, so the clock is not read.
  if (interval_ns_ == 0) {
    Emit();
    return;
  }
  const int64_t now = now_ns_();
  int64_t last = last_sent_.load(std::memory_order_relaxed);
  int64_t elapsed = 0;
  // A send is due on the first call or once elapsed reaches the interval. With a 100 ms interval,
  // last=1.00 s and now=1.15 s give 150 ms, which is due. A subtraction that overflows counts as
  // not due.
  const bool due = last == kNeverSent || (!__builtin_sub_overflow(now, last, &elapsed) && elapsed >= interval_ns_);
  // Of the threads that read the same last, only one wins the exchange and emits; the rest drop
  // out without retrying.
  if (due && last_sent_.compare_exchange_strong(last, now, std::memory_order_relaxed)) Emit();
}

void Reporter::Emit() { ch_->TrySend(Snapshot()); }

Progress Reporter::Snapshot() {
  Progress p;
  {
    std::lock_guard lock(speed_mu_);
    const int64_t done = bytes_done_.load(std::memory_order_relaxed);
    const int64_t now = now_ns_();
    int64_t elapsed = 0;
    const bool overflow = __builtin_sub_overflow(now, last_time_ns_, &elapsed);
    const double dt = static_cast<double>(elapsed) / 1e9;
    // The rate moves only after more than 50 ms, so a tiny dt cannot blow it up. Example: 3 MB in
    // 0.1 s is 30 MB/s; with a prior 10 MB/s, 0.3*30+0.7*10 gives 16 MB/s. While speed is zero the
    // raw rate is taken as is.
    if (!overflow && dt > 0.05) {
      const double rate = static_cast<double>(done - last_bytes_) / dt;
      speed_ = speed_ == 0 ? rate : 0.3 * rate + 0.7 * speed_;
      last_bytes_ = done;
      last_time_ns_ = now;
    }
    p.BytesDone = done;
    p.Speed = speed_;
  }
  p.Phase = static_cast<archive::Phase>(phase_.load(std::memory_order_relaxed));
  std::shared_ptr<const std::string> path;
  {
    // Only the pointer is copied under the lock; the string is read outside it.
    std::lock_guard lock(path_mu_);
    path = cur_path_;
  }
  if (path) p.CurrentPath = *path;
  p.BytesTotal = bytes_total_.load(std::memory_order_relaxed);
  p.ItemsDone = SaturatedInt(items_done_.load(std::memory_order_relaxed));
  p.ItemsTotal = SaturatedInt(items_total_.load(std::memory_order_relaxed));
  p.TotalsFinal = totals_final_.load(std::memory_order_relaxed);
  return p;
}

io::IoResult CountingWriter::Write(std::span<const std::byte> p) {
  io::IoResult res = w_.Write(p);
  // Only a positive count is added, whatever error the result carries.
  if (res.n > 0) AddBytes(r_, static_cast<int64_t>(res.n));
  return res;
}

}  // namespace qv::archive

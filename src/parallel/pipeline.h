// The ordered parallel pipeline.
//
// One producer submits items; a fixed set of worker threads runs the caller's
// process function on them in parallel; one collector thread hands every
// result to the caller's sink strictly in submission order.
//
// Items travel in batches, so that many small items do not spend their time
// being handed from thread to thread: consecutive items of a small cost (the
// hint Submit takes) share a batch, an item of a large or unknown cost has
// one of its own, so large items still run beside each other. One worker
// runs a batch's items one after the other; the collector delivers a batch
// once all of its items are finished. A waiting thread is woken once per
// batch, not per item. The producer hands a batch over once it is full; an
// idle worker takes it as it stands when the producer is slow to fill it
// (kFillWait), so no item waits long for a batch to fill.
//
// Batches live in a ring of QueueSize + 1 places, reused lap after lap: the
// producer waits while every place is taken (and, once it had to wait, until
// half of them are free), so pending results never exceed (QueueSize + 1) x
// kBatchItems, or QueueSize + 1 when every item's cost is unknown.
//
// The first error wins: a failed run that the error policy does not skip or
// retry, a cancellation seen by a run, or a sink error is stored (only the
// first one) and cancels the pipeline's token, so workers stop starting
// items, the collector stops delivering, and a blocked Submit returns.
//
// Ownership: the pipeline owns its threads and its ring; the caller owns the
// items and their results. A result that is dropped (its item skipped, or
// the pipeline stopped) is destroyed with its batch's contents, so an `Out`
// that holds resources must release them in its destructor.
//
// Threads: `process` and `OnError` run concurrently on the workers (a policy
// that touches shared state serialises itself); `sink` runs only on the
// collector, one result at a time. `Submit` and `Close` belong to one producer
// thread and must not run at the same time. `Close` (also from the
// destructor) joins every thread. No exception leaves a worker or the
// collector: a throwing process, policy or sink becomes an error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "parallel/processors.h"

namespace qv::parallel {

// What Submit returns when the pipeline stopped and neither a first error nor
// a cancellation can be named: "parallel: 중단됨".
extern const Error ErrAborted;

// The answer of the error policy; numbered like archive::ErrorAction.
enum class Action : int { kAbort = 0, kSkip = 1, kRetry = 2 };

struct Options {
  int Workers = 0;      // < 1: the number of processors the program may use
  int QueueFactor = 0;  // the ring holds QueueFactor x workers batches (and one being delivered); < 1 means 2
  int MaxRetries = 0;   // runs again after a retry answer, per item; < 1 means 1
  // Asked after each failed run of an item (not for cancellations); absent
  // means abort. Any value but skip and retry counts as abort.
  std::function<Action(const Error&)> OnError;
};

// Options with their zero values resolved.
struct Limits {
  int Workers = 1;
  int QueueSize = 2;
  int MaxRetries = 1;
};
Limits ResolveLimits(const Options& opts, int processors);

// How many workers of per_worker bytes each fit in budget, between 1 and max;
// max < 1 means the processor count, and a budget or per-worker size not
// above 0 means max.
int WorkerCount(int64_t budget, int64_t per_worker, int max);

namespace detail {
extern const Error ErrSubmitClosed;  // "parallel: 닫힌 파이프라인에 Submit"
// The exception being handled as an error; never throws.
Error CurrentExceptionError() noexcept;

}  // namespace detail

// How items share batches: consecutive items whose cost is below kBatchCost
// travel together, up to kBatchItems of them and kBatchCost of cost in all;
// an item of a larger or unknown (negative) cost has a batch of its own.
inline constexpr size_t kBatchItems = 64;
inline constexpr int64_t kBatchCost = 256 * 1024;
inline constexpr int64_t kCostUnknown = -1;
// How long an idle worker lets the producer fill a batch before it takes the
// batch as it stands.
inline constexpr std::chrono::microseconds kFillWait{500};

template <class In, class Out>
class Pipeline {
 public:
  // Runs on a worker with the pipeline's token; the same input is passed
  // again when the item is retried.
  using ProcessFn = std::function<Result<Out>(const Context& ctx, In& item)>;
  // Runs on the collector, in submission order.
  using SinkFn = std::function<Error(Out result)>;

  // Starts the workers and the collector and returns at once. The pipeline's
  // token is derived from ctx: cancelling ctx stops the pipeline. A thread
  // that cannot be started becomes the pipeline's first error.
  static std::unique_ptr<Pipeline> Start(const Context& ctx, Options opts, ProcessFn process, SinkFn sink) {
    return std::unique_ptr<Pipeline>(
        new Pipeline(ctx, std::move(opts), ProcessorCount(), std::move(process), std::move(sink)));
  }

  // Closes and joins; a caller that skipped Close loses only its error.
  ~Pipeline() { Close(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Queues one item, blocking while the ring is full. `cost` is how much work
  // the item is, in the bytes it reads or writes; it only decides which items
  // share a batch (see kBatchCost). After a failure it returns the first
  // error (or the cancellation, or ErrAborted); after Close it fails with
  // "parallel: 닫힌 파이프라인에 Submit".
  Error Submit(In item, int64_t cost = kCostUnknown) {
    if (closed_.load(std::memory_order_acquire)) return detail::ErrSubmitClosed;
    if (ctx_.Done()) return AbortErr();
    try {
      const bool alone = cost < 0 || cost >= kBatchCost;
      int wakes = 0;
      {
        std::unique_lock lock(mu_);
        if (open_ && (alone || Place(tail_).cost + cost > kBatchCost)) wakes += Publish();
        if (!open_) {
          if (!Reserve(lock)) {
            lock.unlock();
            Notify(wakes);
            return AbortErr();
          }
          // A worker with nothing to do watches the new batch (see Work).
          if (!alone && !watched_ && idle_ > tail_ - claim_) ++wakes;
        }
        Batch& b = Place(tail_);
        b.items.emplace_back(std::move(item));
        open_ = true;
        b.cost += alone ? kBatchCost : cost;
        if (b.cost >= kBatchCost || b.items.size() >= kBatchItems) wakes += Publish();
      }
      Notify(wakes);
      return {};
    } catch (...) {
      return detail::CurrentExceptionError();
    }
  }

  // No more items: waits until every submitted item was delivered or dropped
  // and every thread ended, then returns the first error. It reports neither
  // a cancellation of the caller's token that no run saw nor ErrAborted; a
  // caller tests its own token. A second call returns the same error at once.
  Error Close() {
    if (!closed_.exchange(true, std::memory_order_acq_rel)) {
      {
        std::lock_guard lock(mu_);
        if (open_) Publish();
        closing_ = true;
      }
      work_cv_.notify_all();
      for (auto& t : workers_) t.join();
      {
        std::lock_guard lock(mu_);
        // Batches that no worker took (none could be started) are dropped.
        for (; claim_ < tail_; ++claim_) {
          Batch& b = Place(claim_);
          for (Item& it : b.items) it.skip = true;
          b.done = true;
        }
        collect_end_ = true;
      }
      done_cv_.notify_all();
      if (collector_.joinable()) collector_.join();
      ctx_.StopAfterDone(wake_);
      scope_.Cancel();
    }
    return FirstError();
  }

  const Limits& limits() const { return limits_; }

 private:
  struct Item {
    explicit Item(In v) : in(std::move(v)) {}
    In in;
    std::optional<Out> out;
    bool skip = false;  // the sink must not receive it
  };
  // A place of the ring: consecutive items, filled by the producer, run by
  // one worker, delivered by the collector, then cleared for the next lap
  // (the vector keeps its room, so a lap allocates nothing).
  struct Batch {
    std::vector<Item> items;
    int64_t cost = 0;
    bool done = false;  // guarded by mu_, like the sequence numbers
  };

  Pipeline(const Context& ctx, Options opts, int processors, ProcessFn process, SinkFn sink)
      : limits_(ResolveLimits(opts, processors)),
        cap_(static_cast<uint64_t>(limits_.QueueSize) + 1),
        on_error_(std::move(opts.OnError)),
        process_(std::move(process)),
        sink_(std::move(sink)),
        scope_(ctx),
        ctx_(scope_.Ctx()),
        wake_(ctx_.AfterDone([this] {
          { std::lock_guard lock(mu_); }  // orders the wake after the producer's check
          room_cv_.notify_all();
        })) {
    try {
      workers_.reserve(static_cast<size_t>(limits_.Workers));
      for (int i = 0; i < limits_.Workers; ++i) workers_.emplace_back([this] { Work(); });
      collector_ = std::jthread([this] { Collect(); });
    } catch (...) {
      // Whatever did start drains the ring at Close; Submit fails at once.
      Fail(detail::CurrentExceptionError());
    }
  }

  // The batch of sequence number seq; made on its first lap. Under mu_.
  Batch& Place(uint64_t seq) {
    const uint64_t at = seq % cap_;
    if (at == ring_.size()) ring_.emplace_back();  // a deque keeps the others in place
    return ring_[at];
  }

  // Hands the open batch to the workers; the number of workers to wake: one,
  // when one is idle with no other batch to take. Under mu_.
  int Publish() {
    ++tail_;
    open_ = false;
    return idle_ >= tail_ - claim_ ? 1 : 0;
  }

  void Notify(int wakes) {
    for (; wakes > 0; --wakes) work_cv_.notify_one();
  }

  // Waits for a free place for the next batch; false when cancelled first.
  // A producer that had to wait sleeps until half the ring is free, so that
  // it refills it in one go instead of waking for every batch.
  bool Reserve(std::unique_lock<std::mutex>& lock) {
    if (tail_ - head_ < cap_) return true;
    producer_waits_ = true;
    room_cv_.wait(lock, [&] { return tail_ - head_ < cap_ || ctx_.Done(); });
    producer_waits_ = false;
    return tail_ - head_ < cap_ && !ctx_.Done();
  }

  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (claim_ == tail_) {
        if (closing_) return;
        ++idle_;
        if (open_ && !watched_) {
          // The producer is filling a batch while this worker has nothing to
          // do. A fast producer hands it over full within microseconds; from
          // a slow one the worker takes it as it stands, so that no item
          // waits long for the batch to fill. One idle worker watches; the
          // others sleep without a time limit.
          watched_ = true;
          const bool handed = work_cv_.wait_for(lock, kFillWait, [&] { return claim_ != tail_ || closing_; });
          watched_ = false;
          if (!handed && open_ && claim_ == tail_) Publish();
        } else {
          work_cv_.wait(lock, [&] { return claim_ != tail_ || closing_ || (open_ && !watched_); });
        }
        --idle_;
        continue;
      }
      const uint64_t seq = claim_++;
      Batch& b = Place(seq);
      lock.unlock();
      for (Item& it : b.items) {
        try {
          Run(it);
        } catch (...) {
          it.skip = true;
          Fail(detail::CurrentExceptionError());
        }
      }
      lock.lock();
      b.done = true;
      if (collector_waits_ && seq == head_) {
        lock.unlock();
        done_cv_.notify_one();
        lock.lock();
      }
    }
  }

  // Leaves the item with a result, or marked skip.
  void Run(Item& it) {
    if (ctx_.Done()) {
      it.skip = true;
      return;
    }
    for (int attempts = 0;;) {
      Error err;
      try {
        Result<Out> res = process_(ctx_, it.in);
        if (res.ok()) {
          it.out.emplace(std::move(res).value());
          return;
        }
        err = res.error();
      } catch (...) {
        err = detail::CurrentExceptionError();
      }
      it.skip = true;  // the error itself stays with nobody: a skipped item leaves no trace
      if (Is(err, ErrContextCanceled)) {
        Fail(err);
        return;
      }
      switch (Decide(err)) {
        case Action::kSkip:
          return;
        case Action::kRetry:
          if (++attempts <= limits_.MaxRetries) {
            it.skip = false;
            continue;
          }
          break;
        case Action::kAbort:
          break;
      }
      Fail(err);
      return;
    }
  }

  Action Decide(const Error& err) noexcept {
    if (!on_error_) return Action::kAbort;
    try {
      const Action a = on_error_(err);
      if (a == Action::kSkip || a == Action::kRetry) return a;
    } catch (...) {
      // A policy that cannot answer leaves the item failed.
    }
    return Action::kAbort;
  }

  void Collect() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (head_ == tail_ || !Place(head_).done) {
        if (head_ == tail_ && collect_end_) return;
        collector_waits_ = true;
        done_cv_.wait(lock);
        collector_waits_ = false;
        continue;
      }
      Batch& b = Place(head_);
      lock.unlock();
      for (Item& it : b.items) {
        if (it.skip || ctx_.Done()) continue;  // dropped: the result dies with the batch
        Error err;
        try {
          err = sink_(std::move(*it.out));
        } catch (...) {
          err = detail::CurrentExceptionError();
        }
        if (err) Fail(err);
      }
      b.items.clear();
      lock.lock();
      b.cost = 0;
      b.done = false;
      ++head_;
      if (producer_waits_ && tail_ - head_ <= cap_ / 2) {
        lock.unlock();
        room_cv_.notify_one();
        lock.lock();
      }
    }
  }

  // Only the first call acts: it stores err and cancels the token.
  void Fail(const Error& err) noexcept {
    {
      std::lock_guard lock(err_mu_);
      if (err_) return;
      err_ = err;
    }
    scope_.Cancel(err);
  }

  Error FirstError() const {
    std::lock_guard lock(err_mu_);
    return err_;
  }

  Error AbortErr() const {
    if (Error first = FirstError()) return first;
    if (ctx_.Done()) return ctx_.Err();
    return ErrAborted;
  }

  const Limits limits_;
  const uint64_t cap_;  // places in the ring: the queue's size and the batch being delivered
  const std::function<Action(const Error&)> on_error_;
  const ProcessFn process_;
  const SinkFn sink_;
  CancelScope scope_;
  const Context ctx_;  // scope_'s, copied once: every thread reads it without touching its count

  // The ring. Batches are numbered in submission order; head_ <= claim_ <=
  // tail_ <= head_ + cap_: [head_, claim_) are with the workers or waiting
  // for the collector, [claim_, tail_) wait for a worker, and while open_ the
  // producer fills batch tail_.
  std::mutex mu_;
  std::condition_variable work_cv_;  // idle workers
  std::condition_variable done_cv_;  // the collector, for batch head_
  std::condition_variable room_cv_;  // the producer, for a free place
  std::deque<Batch> ring_;
  uint64_t head_ = 0, claim_ = 0, tail_ = 0;
  bool open_ = false;
  uint64_t idle_ = 0;     // workers waiting for a batch
  bool watched_ = false;  // an idle worker watches the open batch
  bool collector_waits_ = false;
  bool producer_waits_ = false;
  bool closing_ = false;      // no more batches: workers end once the ring holds none for them
  bool collect_end_ = false;  // every worker ended: the collector ends once the ring is empty

  const uint64_t wake_;  // wakes a blocked producer when the token is cancelled
  mutable std::mutex err_mu_;
  Error err_;
  std::atomic<bool> closed_{false};
  // Declared last: destroyed (after Close joined them) before what they use.
  std::vector<std::jthread> workers_;
  std::jthread collector_;
};

}  // namespace qv::parallel

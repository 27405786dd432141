// The ordered parallel pipeline.
//
// One producer submits items; a fixed set of worker threads runs the caller's
// process function on them in parallel; one collector thread hands every
// result to the caller's sink strictly in submission order. Two bounded
// queues (work and order, each `QueueFactor` x workers slots) hold the
// producer back when the workers or the sink fall behind, so pending results
// never exceed the queue size plus two.
//
// The first error wins: a failed run that the error policy does not skip or
// retry, a cancellation seen by a run, or a sink error is stored (only the
// first one) and cancels the pipeline's token, so workers stop starting
// items, the collector stops delivering, and a blocked Submit returns.
//
// Ownership: the pipeline owns its threads, queues and slots; the caller owns
// the items and their results. A result that is dropped (its item skipped, or
// the pipeline stopped) is destroyed with its slot, so an `Out` that holds
// resources must release them in its destructor.
//
// Threads: `process` and `OnError` run concurrently on the workers (a policy
// that touches shared state serialises itself); `sink` runs only on the
// collector, one result at a time. `Submit` and `Close` belong to one producer
// thread and must not run at the same time. `Close` (also from the
// destructor) joins every thread. No exception leaves a worker or the
// collector: a throwing process, policy or sink becomes an error.
#pragma once

#include <algorithm>
#include <atomic>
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
  int QueueFactor = 0;  // each queue holds QueueFactor x workers slots; < 1 means 2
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

// How many workers of perWorker bytes each fit in budget, between 1 and max;
// max < 1 means the processor count, and a budget or per-worker size not
// above 0 means max.
int WorkerCount(int64_t budget, int64_t perWorker, int max);

namespace detail {
extern const Error ErrSubmitClosed;  // "parallel: 닫힌 파이프라인에 Submit"
// The exception being handled as an error; never throws.
Error CurrentExceptionError() noexcept;

// A one-shot completion signal.
class Signal {
 public:
  void Fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};
// The pipeline's bounded queue. Unlike a general channel it keeps one
// waiting side per condition and wakes one waiter per value: with a worker
// per processor waiting, waking them all for every item costs more than
// small items take to process. A sender blocked on a full queue is woken
// only once it has drained to half, so that it refills it in one go instead
// of sleeping and waking for every item. Senders give up when the queue is
// closed or their token is cancelled; the owner calls Wake when the token
// is cancelled, so they see it.
template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Blocks while full; false (the value dropped) once closed or cancelled.
  bool Send(T v, const Context& ctx) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || q_.size() < cap_ || ctx.Done(); });
    if (closed_ || ctx.Done()) return false;
    q_.push_back(std::move(v));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    const bool refill = q_.size() <= cap_ / 2;
    lock.unlock();
    if (refill) not_full_.notify_one();
    return v;
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    Wake();
  }

  // Makes every waiter check its condition again.
  void Wake() {
    { std::lock_guard lock(mu_); }  // orders the wake after a waiter's check
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  const size_t cap_;
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace detail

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

  // Queues one item, blocking while the queues are full. After a failure it
  // returns the first error (or the cancellation, or ErrAborted); after Close
  // it fails with "parallel: 닫힌 파이프라인에 Submit".
  Error Submit(In item) {
    if (closed_.load(std::memory_order_acquire)) return detail::ErrSubmitClosed;
    try {
      auto slot = std::make_shared<Slot>(std::move(item));
      const Context ctx = scope_.Ctx();
      // Into work before order: the collector never waits on a slot that no
      // worker can reach.
      if (!work_.Send(slot, ctx)) return AbortErr();
      if (!order_.Send(std::move(slot), ctx)) return AbortErr();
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
      work_.Close();
      for (auto& t : workers_) t.join();
      order_.Close();
      if (collector_.joinable()) collector_.join();
      scope_.Ctx().StopAfterDone(wake_);
      scope_.Cancel();
    }
    return FirstError();
  }

  const Limits& limits() const { return limits_; }

 private:
  struct Slot {
    explicit Slot(In item) : in(std::move(item)) {}
    In in;
    std::optional<Out> out;
    Error err;  // the item's last error; nobody reads it after a skip
    bool skip = false;
    detail::Signal done;
  };
  using SlotPtr = std::shared_ptr<Slot>;

  Pipeline(const Context& ctx, Options opts, int processors, ProcessFn process, SinkFn sink)
      : limits_(ResolveLimits(opts, processors)),
        on_error_(std::move(opts.OnError)),
        process_(std::move(process)),
        sink_(std::move(sink)),
        scope_(ctx),
        work_(static_cast<size_t>(limits_.QueueSize)),
        order_(static_cast<size_t>(limits_.QueueSize)),
        wake_(scope_.Ctx().AfterDone([this] {
          work_.Wake();
          order_.Wake();
        })) {
    try {
      workers_.reserve(static_cast<size_t>(limits_.Workers));
      for (int i = 0; i < limits_.Workers; ++i) workers_.emplace_back([this] { Work(); });
      collector_ = std::jthread([this] { Collect(); });
    } catch (...) {
      // Whatever did start drains the queues at Close; Submit fails at once.
      Fail(detail::CurrentExceptionError());
    }
  }

  void Work() {
    while (std::optional<SlotPtr> next = work_.Recv()) {
      SlotPtr slot = std::move(*next);
      try {
        Run(*slot);
      } catch (...) {
        slot->skip = true;
        Fail(detail::CurrentExceptionError());
      }
      slot->done.Fire();  // on every path: the collector waits for it
    }
  }

  // Leaves the slot with a result, or marked skip.
  void Run(Slot& slot) {
    const Context ctx = scope_.Ctx();
    if (ctx.Done()) {
      slot.skip = true;
      return;
    }
    for (int attempts = 0;;) {
      Error err;
      try {
        Result<Out> res = process_(ctx, slot.in);
        if (res.ok()) {
          slot.out.emplace(std::move(res).value());
          return;
        }
        err = res.error();
      } catch (...) {
        err = detail::CurrentExceptionError();
      }
      slot.err = err;
      slot.skip = true;
      if (Is(err, ErrContextCanceled)) {
        Fail(err);
        return;
      }
      switch (Decide(err)) {
        case Action::kSkip:
          return;
        case Action::kRetry:
          if (++attempts <= limits_.MaxRetries) {
            slot.skip = false;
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
    while (std::optional<SlotPtr> next = order_.Recv()) {
      SlotPtr slot = std::move(*next);
      slot->done.Wait();
      if (slot->skip || scope_.Ctx().Done()) continue;  // dropped: the result dies with the slot
      Error err;
      try {
        err = sink_(std::move(*slot->out));
      } catch (...) {
        err = detail::CurrentExceptionError();
      }
      if (err) Fail(err);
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
    const Context ctx = scope_.Ctx();
    if (ctx.Done()) return ctx.Err();
    return ErrAborted;
  }

  const Limits limits_;
  const std::function<Action(const Error&)> on_error_;
  const ProcessFn process_;
  const SinkFn sink_;
  CancelScope scope_;
  detail::Queue<SlotPtr> work_;
  detail::Queue<SlotPtr> order_;
  const uint64_t wake_;  // wakes blocked senders when the token is cancelled
  mutable std::mutex err_mu_;
  Error err_;
  std::atomic<bool> closed_{false};
  // Declared last: destroyed (after Close joined them) before what they use.
  std::vector<std::jthread> workers_;
  std::jthread collector_;
};

}  // namespace qv::parallel

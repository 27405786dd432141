/*
 * Holds the pipeline's shared error values and turns Options and memory budgets into worker and
 * queue counts. Each zero or negative option is replaced by a default before the pipeline starts
 * its threads.
 */
#include "parallel/pipeline.h"

#include <limits>

#include "base/exception.h"

namespace qv::parallel {

const Error ErrAborted = NewError("parallel: 중단됨");

namespace detail {

const Error ErrSubmitClosed = NewError("parallel: 닫힌 파이프라인에 Submit");

namespace {
// Made up front: when memory ran out, formatting a message may fail too.
const Error ErrException = NewError("parallel: 처리 중 예외");
const Error ErrNoMemory = Errorf("%w: 메모리가 부족함", ErrException);
}  // namespace

Error CurrentExceptionError() noexcept { return qv::CurrentExceptionError(ErrNoMemory, ErrException); }

}  // namespace detail

Limits ResolveLimits(const Options& opts, int processors) {
  Limits l;
  l.Workers = opts.Workers >= 1 ? opts.Workers : std::max(processors, 1);
  const int factor = opts.QueueFactor >= 1 ? opts.QueueFactor : 2;
  // For example, a factor of 2 and 8 workers gives a QueueSize of 16; a product that overflows int
  // is clamped to its maximum.
  if (__builtin_mul_overflow(factor, l.Workers, &l.QueueSize)) l.QueueSize = std::numeric_limits<int>::max();
  l.MaxRetries = opts.MaxRetries >= 1 ? opts.MaxRetries : 1;
  return l;
}

int WorkerCount(int64_t budget, int64_t per_worker, int max) {
  if (max < 1) max = ProcessorCount();
  if (budget <= 0 || per_worker <= 0) return max;
  // For example, a budget of 1000 and 300 per worker gives 3; the result is then held between 1
  // and max.
  const int64_t n = budget / per_worker;
  if (n < 1) return 1;
  if (n > max) return max;
  return static_cast<int>(n);
}

}  // namespace qv::parallel

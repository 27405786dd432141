/*
 * Supplies the blocks models live in. In fuzz builds, while keeping is on, one spare block guarded
 * by a mutex goes to the next request for exactly its size, and a returned block replaces it.
 * Otherwise each request allocates afresh, and a returned block is freed through its deleter.
 */
#include "archive/codec/ppmd/model_memory.h"

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
#include <atomic>
#include <mutex>

#include "archive/codec/ppmd/model.h"
#endif

namespace qv::archive::codec::ppmd {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION

namespace {

// Relaxed order is enough: the flag only picks between reuse and allocation, and the spare itself
// is read and written only under its mutex.
std::atomic<bool> g_keep{false};

// The block the last model let go while keeping is on.
struct Spare {
  std::mutex mu;
  detail::ModelMemory block;
  uint64_t size = 0;
};

Spare& TheSpare() {
  static Spare spare;
  return spare;
}

}  // namespace

void KeepModelMemoryForFuzzing(bool on) {
  g_keep.store(on, std::memory_order_relaxed);
  if (on) return;
  Spare& s = TheSpare();
  std::lock_guard lock(s.mu);
  s.block.reset();
}

namespace detail {

ModelMemory TakeModelMemory(uint64_t size) {
  if (g_keep.load(std::memory_order_relaxed)) {
    Spare& s = TheSpare();
    std::lock_guard lock(s.mu);
    // Moving out leaves the spare empty, so no second model gets it; a different size leaves it
    // kept and allocates anew.
    if (s.block && s.size == size) return std::move(s.block);
  }
  return AllocateModelMemory(size);
}

void GiveBackModelMemory(ModelMemory block, uint64_t size) {
  // When the block is not kept, it is freed as `block` goes out of scope.
  if (!block || !g_keep.load(std::memory_order_relaxed)) return;
  Spare& s = TheSpare();
  std::lock_guard lock(s.mu);
  s.block.swap(block);  // the block kept before goes with `block`
  s.size = size;
}

}  // namespace detail

#else

namespace detail {

ModelMemory TakeModelMemory(uint64_t size) { return AllocateModelMemory(size); }

void GiveBackModelMemory(ModelMemory, uint64_t) {}

}  // namespace detail

#endif

}  // namespace qv::archive::codec::ppmd

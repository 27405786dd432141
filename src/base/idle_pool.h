// Objects kept idle between uses: buffers, coders and other things that cost
// more to make than to keep. One pool is shared by every thread of the
// process that makes that kind of object.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace qv {

// A bounded stack of idle objects. T is a movable owner that tests false when
// empty (a unique_ptr, or a record with an explicit operator bool). Alloc is
// the allocator of the pool's own list; tests give one that fails.
template <class T, class Alloc = std::allocator<T>>
class IdlePool {
 public:
  explicit IdlePool(size_t max_idle) : max_idle_(max_idle) {}
  IdlePool(const IdlePool&) = delete;
  IdlePool& operator=(const IdlePool&) = delete;

  // The object given back last, or an empty T when none is idle.
  T Take() noexcept {
    return TakeIf([](const T&) { return true; });
  }

  // The most recently given back object for which wanted(obj) holds, or an
  // empty T. wanted runs under the pool's lock and must not throw.
  template <class Pred>
  T TakeIf(Pred&& wanted) noexcept {
    std::lock_guard lock(mu_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (!wanted(*it)) continue;
      T obj = std::move(*it);
      idle_.erase(std::next(it).base());
      return obj;
    }
    return T{};
  }

  // Keeps obj for a later Take while fewer than the bound are idle. Past the
  // bound, or when the list cannot grow for lack of memory, obj is freed
  // here, outside the lock, as an object that was never pooled would be.
  // Runs from destructors, so it never throws.
  void Put(T obj) noexcept {
    if (!obj) return;
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < max_idle_) {
        try {
          idle_.push_back(std::move(obj));
          return;
        } catch (const std::bad_alloc&) {
          // not kept: freed below
        }
      }
    }
    T dropped = std::move(obj);
  }

  size_t Idle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }

  // Frees every idle object (outside the lock).
  void Clear() noexcept {
    std::vector<T, Alloc> gone;
    {
      std::lock_guard lock(mu_);
      gone.swap(idle_);
    }
  }

 private:
  mutable std::mutex mu_;
  std::vector<T, Alloc> idle_;
  const size_t max_idle_;
};

// A page-aligned block of bytes, as BufferPool hands out. The kernel copies
// file data into a buffer at a page offset unlike the file's (malloc's
// 16-byte alignment) at a fraction of its speed on some processors: reading
// small files from the page cache took twice the time of the same reads
// into an aligned buffer.
inline constexpr std::align_val_t kBufferAlign{4096};
struct AlignedBytesDeleter {
  void operator()(std::byte* p) const noexcept { ::operator delete[](p, kBufferAlign); }
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedBytesDeleter>;

// size bytes, uninitialised, page-aligned; throws std::bad_alloc.
inline AlignedBytes NewAlignedBytes(size_t size) {
  return AlignedBytes(static_cast<std::byte*>(::operator new[](size, kBufferAlign)));
}

// A pool of fixed-size byte buffers, and the handle that takes one for a
// single use and gives it back when the use ends.
class BufferPool {
 public:
  BufferPool(size_t buffer_size, size_t max_idle) : size_(buffer_size), idle_(max_idle) {}

  // An idle buffer, or a new one (which may throw std::bad_alloc).
  AlignedBytes Get() {
    AlignedBytes b = idle_.Take();
    return b ? std::move(b) : NewAlignedBytes(size_);
  }
  void Put(AlignedBytes b) noexcept { idle_.Put(std::move(b)); }
  size_t BufferSize() const { return size_; }

 private:
  const size_t size_;
  IdlePool<AlignedBytes> idle_;
};

class PooledBuffer {
 public:
  explicit PooledBuffer(BufferPool& pool) : pool_(pool), b_(pool.Get()) {}
  ~PooledBuffer() { pool_.Put(std::move(b_)); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;

  std::span<std::byte> Span() { return {b_.get(), pool_.BufferSize()}; }
  std::byte* Data() { return b_.get(); }

 private:
  BufferPool& pool_;
  AlignedBytes b_;
};

}  // namespace qv

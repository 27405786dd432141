/*
 * Tests IdlePool, a bounded last-in, first-out store of owning handles, and BufferPool with its
 * PooledBuffer handle. Object lifetimes are watched through weak_ptrs: items over the bound are
 * freed on Put, Clear frees every kept one, and a Put whose list cannot grow drops the object
 * without throwing. TakeIf searches newest first and removes only the match.
 */
#include "base/idle_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

namespace qv {
namespace {

using IntPtr = std::unique_ptr<int>;

TEST(IdlePool, GivesBackTheLastPutFirstAndNothingWhenEmpty) {
  IdlePool<IntPtr> pool(4);
  EXPECT_EQ(pool.Take(), nullptr);
  pool.Put(std::make_unique<int>(1));
  pool.Put(std::make_unique<int>(2));
  pool.Put(nullptr);  // an empty owner is not kept
  EXPECT_EQ(pool.Idle(), 2u);
  EXPECT_EQ(*pool.Take(), 2);
  EXPECT_EQ(*pool.Take(), 1);
  EXPECT_EQ(pool.Take(), nullptr);
}

TEST(IdlePool, KeepsNoMoreThanItsBoundAndFreesTheRest) {
  IdlePool<std::shared_ptr<int>> pool(2);
  std::vector<std::weak_ptr<int>> watch;
  // With a bound of 2, the first two puts are kept and each later one is dropped at once, so only
  // the weak pointers for 0 and 1 stay alive.
  for (int i = 0; i < 5; i++) {
    auto p = std::make_shared<int>(i);
    watch.push_back(p);
    pool.Put(std::move(p));
  }
  EXPECT_EQ(pool.Idle(), 2u);
  EXPECT_FALSE(watch[0].expired());
  EXPECT_FALSE(watch[1].expired());
  for (size_t i = 2; i < watch.size(); i++) EXPECT_TRUE(watch[i].expired()) << i;
  pool.Clear();
  EXPECT_EQ(pool.Idle(), 0u);
  EXPECT_TRUE(watch[0].expired());
}

TEST(IdlePool, TakeIfChoosesTheNewestMatch) {
  IdlePool<IntPtr> pool(8);
  for (int v : {1, 2, 3, 4}) pool.Put(std::make_unique<int>(v));
  // The values were put as 1 to 4, so the newest odd one is 3, leaving 1, 2 and 4 idle.
  IntPtr odd = pool.TakeIf([](const IntPtr& p) { return *p % 2 == 1; });
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(*odd, 3);
  EXPECT_EQ(pool.TakeIf([](const IntPtr& p) { return *p > 10; }), nullptr);
  EXPECT_EQ(pool.Idle(), 3u);
}

// An allocator for the pool's own list that has no memory to give once its
// list holds one object.
template <class T>
struct OneSlotAllocator {
  using value_type = T;
  OneSlotAllocator() = default;
  template <class U>
  OneSlotAllocator(const OneSlotAllocator<U>&) {}
  // Any request for more than one element fails, so a container holding one element cannot grow
  // past it.
  T* allocate(size_t n) {
    if (n > 1) throw std::bad_alloc();
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  // All instances compare equal, so memory taken through one copy may be freed through another.
  bool operator==(const OneSlotAllocator&) const = default;
};

TEST(IdlePool, APutThatCannotAllocateDropsTheObject) {
  IdlePool<std::shared_ptr<int>, OneSlotAllocator<std::shared_ptr<int>>> pool(8);
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  std::weak_ptr<int> second_watch = second;
  pool.Put(std::move(first));
  // Put is noexcept, so the bad_alloc from the allocator has to be absorbed inside it.
  static_assert(noexcept(pool.Put(std::move(second))));
  pool.Put(std::move(second));  // the list cannot grow to two: freed, no exception
  EXPECT_EQ(pool.Idle(), 1u);
  EXPECT_TRUE(second_watch.expired());
  EXPECT_EQ(*pool.Take(), 1);
}

TEST(BufferPool, ReusesItsBuffersThroughTheHandle) {
  BufferPool pool(64, 2);
  std::byte* first = nullptr;
  {
    // The handle's destructor at the end of this block returns the buffer, so the next handle gets
    // the same memory back.
    PooledBuffer b(pool);
    first = b.Data();
    EXPECT_EQ(b.Span().size(), 64u);
  }
  PooledBuffer again(pool);
  EXPECT_EQ(again.Data(), first);
}

}  // namespace
}  // namespace qv

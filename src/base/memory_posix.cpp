/*
 * Passes the large-page hint only for the 2 MiB-aligned part inside the block: the start is
 * rounded up and the end rounded down, so no memory outside it is advised.
 */
#include <sys/mman.h>

#include <cstdint>

#include "base/memory.h"

namespace qv {

void AdviseLargePages(void* p, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t last = (begin + bytes) & ~(kLarge - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace qv

/*
 * Blocks under 2 MiB come from malloc. Larger ones are rounded up to whole 2 MiB pages, aligned to
 * a page and marked for huge pages. free releases both kinds.
 */
#include <sys/mman.h>

#include <cstdlib>

#include "archive/codec/ppmd/model_memory.h"

namespace qv::archive::codec::ppmd::detail {

namespace {
constexpr uint64_t kHugePage = uint64_t{2} << 20;
}  // namespace

void FreeModelMemory::operator()(uint8_t* p) const { std::free(p); }

ModelMemory AllocateModelMemory(uint64_t size) {
  if (size < kHugePage) return ModelMemory(static_cast<uint8_t*>(std::malloc(size)));
  // A request of 3 MiB becomes 4 MiB here.
  const uint64_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  // Rounding that wraps past 2^64 ends below size.
  if (rounded < size || rounded > SIZE_MAX) return nullptr;
  void* p = std::aligned_alloc(kHugePage, static_cast<size_t>(rounded));
  if (p == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only a hint: without transparent huge pages the block stays as it is.
  madvise(p, static_cast<size_t>(rounded), MADV_HUGEPAGE);
#endif
  return ModelMemory(static_cast<uint8_t*>(p));
}

}  // namespace qv::archive::codec::ppmd::detail

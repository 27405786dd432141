/*
 * Allocates with nothrow new[], so a failed allocation yields an empty block instead of throwing;
 * delete[] frees it.
 */
#include <new>

#include "archive/codec/ppmd/model_memory.h"

namespace qv::archive::codec::ppmd::detail {

void FreeModelMemory::operator()(uint8_t* p) const { delete[] p; }

ModelMemory AllocateModelMemory(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return ModelMemory(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
}

}  // namespace qv::archive::codec::ppmd::detail

// The block a context model lives in: large, and touched all over at random,
// so the address translation it costs matters as much as the model's own
// work. Where the system allows, the POSIX side asks for huge pages; the
// Windows side takes ordinary memory (large pages there need a privilege
// users do not have). Internal to the model.
#pragma once

#include <cstdint>
#include <memory>

namespace qv::archive::codec::ppmd::detail {

struct FreeModelMemory {
  void operator()(uint8_t* p) const;
};
using ModelMemory = std::unique_ptr<uint8_t[], FreeModelMemory>;

// size bytes, not initialised; empty when the memory cannot be had.
ModelMemory AllocateModelMemory(uint64_t size);

// What a new model takes and a finished one gives back: in fuzz builds
// (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) while KeepModelMemoryForFuzzing
// is on, one block kept from the last model, keyed by its size; otherwise
// AllocateModelMemory and freeing.
ModelMemory TakeModelMemory(uint64_t size);
void GiveBackModelMemory(ModelMemory block, uint64_t size);

}  // namespace qv::archive::codec::ppmd::detail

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

}  // namespace qv::archive::codec::ppmd::detail

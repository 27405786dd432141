// Keeps PPMd model memory from one model to the next for as long as it
// lives, as the fuzz targets do, in builds that have that switch; elsewhere
// it does nothing, and the tests that use it check plain decoding.
#pragma once

#include "archive/codec/ppmd/model.h"

namespace qv::archive::codec::ppmd::testing {

class KeepingModelMemory {
 public:
  KeepingModelMemory() { Keep(true); }
  ~KeepingModelMemory() { Keep(false); }
  KeepingModelMemory(const KeepingModelMemory&) = delete;
  KeepingModelMemory& operator=(const KeepingModelMemory&) = delete;

 private:
  static void Keep([[maybe_unused]] bool on) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    KeepModelMemoryForFuzzing(on);
#endif
  }
};

}  // namespace qv::archive::codec::ppmd::testing

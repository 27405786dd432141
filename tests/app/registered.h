// The real codecs and formats in the process-wide registry, registered once
// for the whole test binary: every test that opens real archives by path
// calls EnsureBuiltins() (registering twice stops the program).
#pragma once

#include <mutex>

#include "archive/builtins.h"

namespace qv::app::testing {

inline void EnsureBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] { archive::RegisterBuiltins(); });
}

}  // namespace qv::app::testing

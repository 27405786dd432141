#include "parallel/processors.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace qv::parallel {

int ProcessorCount() {
  // The process's affinity within its processor group, as the scheduler
  // will run its threads.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    return std::popcount(static_cast<unsigned long long>(process_mask));
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace qv::parallel

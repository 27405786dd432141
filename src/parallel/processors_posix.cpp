#include "parallel/processors.h"

#include <sched.h>

#include <thread>

namespace qv::parallel {

int ProcessorCount() {
#if defined(__linux__)
  // The affinity mask, not the machine: a process pinned by taskset or a
  // container's cpuset may use fewer processors than are online.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace qv::parallel

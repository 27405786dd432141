// The number of processors this process may run on.
#pragma once

namespace qv::parallel {

// The process's affinity (a pinned process or a container's cpuset counts
// fewer than the machine has), at least 1.
int ProcessorCount();

}  // namespace qv::parallel

/*
 * Clamps max_workers to at least one. An unknown drive then gets at most two writers, and a
 * seeking drive gets one.
 */
#include "vfs/volume.h"

#include <algorithm>

namespace qv::vfs {

int Volume::WriteWorkers(int max_workers) const {
  if (max_workers < 1) max_workers = 1;
  if (!Known) return std::min(max_workers, 2);
  if (SeekPenalty) return 1;
  return max_workers;
}

}  // namespace qv::vfs

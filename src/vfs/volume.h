// The kind of drive an output folder lies on: a drive that pays a seek
// penalty (a spinning disk) gets one writer, one that does not (solid state)
// as many as processors, an undetermined one (network shares among them) two.
// Nothing is cached; every call asks the system afresh.
#pragma once

#include <optional>
#include <string>

namespace qv::vfs {

struct Volume {
  std::string Root;          // the volume's root ("C:\", a mount folder); empty when unknown
  bool SeekPenalty = false;  // meaningful only when Known
  bool Known = false;        // the seek-penalty query succeeded

  // How many output files to write at once on this volume.
  int WriteWorkers(int max_workers) const;
};

// Never fails: whatever cannot be found out leaves Known false.
Volume VolumeOf(const std::string& path);

#ifndef _WIN32
// Whether the block device maj:min rotates, from the sysfs tree below
// sys_dev_block ("/sys/dev/block"): its own queue/rotational, or that of the
// disk that holds it when it is a partition. nullopt when neither is there.
std::optional<bool> RotationalFromSysfs(const std::string& sys_dev_block, unsigned maj, unsigned min);
#endif

}  // namespace qv::vfs

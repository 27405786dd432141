// One unit of work of the window program, as its command line names it, and
// the small values derived from it that the runner and its texts share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "vfs/fs.h"

namespace qv::quorvelin {

struct job {
  bool compress = false;   // create archivePath from inputs
  bool list = false;       // open archivePath in the list window
  bool here = false;       // extract straight into the archive's own folder
  bool shellName = false;  // the program chose the archive's name
  bool pick = false;       // ask the user for an archive first
  std::string archivePath;
  std::string dest;  // "-o" folder; empty when not given
  std::vector<std::string> inputs;
  // Set when the job could not be prepared (no free name for its archive):
  // the runner reports it as the job's failure and runs nothing.
  Error failure;
};

// The base name of the job's archive path (of its first input while it has
// no archive path).
std::string jobLabel(const job& j);
// "만들기" for a compress job, "풀기" otherwise.
std::string jobAction(const job& j);
// How much of a batch's bar the job takes: its archive's size for an
// extraction, 0 for creation or an archive that cannot be examined.
int64_t jobWeight(const job& j, vfs::FileSystem& fs);

// "작업 %d개" or "아카이브 %d개" for several jobs, else the one job's label.
std::string batchLabel(const std::vector<job>& jobs);
// The first job's action word, or "처리" once the jobs' words differ.
std::string batchAction(const std::vector<job>& jobs);

}  // namespace qv::quorvelin

// Progress snapshots sent from an operation to the program that shows them.
// The sending end is a bounded Chan the caller made and drains; the reporter
// that throttles sends lives in reporter.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/chan.h"

namespace qv::archive {

// kWaiting: an update waits for another update of the same archive to end.
enum class Phase : int32_t {
  kScanning = 0,
  kCompressing = 1,
  kExtracting = 2,
  kVerifying = 3,
  kFinalizing = 4,
  kWaiting = 5,
};
// "scanning", ..., "finalizing"; "unknown" for other values.
std::string ToString(Phase p);

struct Progress {
  archive::Phase Phase = Phase::kScanning;
  std::string CurrentPath;
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;  // 0 while not yet counted
  int ItemsDone = 0;
  int ItemsTotal = 0;
  double Speed = 0;        // smoothed bytes per second
  bool TotalsFinal = false;
};

using ProgressChan = Chan<Progress>;
using ProgressSink = std::shared_ptr<ProgressChan>;  // may be null: nothing is sent

}  // namespace qv::archive

/*
 * Maps each Phase to its lower-case display name; a value outside the enum, reachable through a
 * cast, falls through the switch to "unknown".
 */
#include "archive/progress.h"

namespace qv::archive {

std::string ToString(Phase p) {
  switch (p) {
    case Phase::kScanning: return "scanning";
    case Phase::kCompressing: return "compressing";
    case Phase::kExtracting: return "extracting";
    case Phase::kVerifying: return "verifying";
    case Phase::kFinalizing: return "finalizing";
    case Phase::kWaiting: return "waiting";
  }
  return "unknown";
}

}  // namespace qv::archive

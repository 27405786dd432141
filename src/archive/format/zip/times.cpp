/*
 * Converts zip timestamps: DOS date and time through the given clock's zone, and FILETIME values,
 * where pre-1970 gives an empty Time.
 */
#include <optional>

#include "archive/dos_time.h"
#include "archive/format/zip/records.h"

namespace qv::archive::zip {

Time fromDOSTime(uint16_t dos_date, uint16_t dos_time, DosClock& zone) { return zone.Local(dos_date, dos_time); }

Time fromFiletime(uint64_t ft) {
  if (ft < kFiletimeUnixEpoch) return {};  // 0 and everything before 1970
  return FromFileTime(ft);
}

}  // namespace qv::archive::zip

// MS-DOS date and time words as ZIP and cabinet headers store them: local
// calendar fields, read in the machine's own time zone.
#pragma once

#include <cstdint>

#include "base/time.h"

namespace qv::archive {

// The instant that a DOS date and time name in local time. Both words 0, or
// a month, hour, minute or second out of range, give the unset time; a day
// past its month's end rolls over into the next month, as the writers' C
// libraries did (30 February 2001 is 2 March 2001).
// A reader converting many entries passes one converter, which learns the
// zone's rules once per day instead of asking the C library per entry.
Time DosLocalTime(uint16_t date, uint16_t time, LocalTimeConverter& zone);
Time DosLocalTime(uint16_t date, uint16_t time);

// DosLocalTime for a reader converting many entries in turn: one converter,
// and the last words converted kept, since neighbouring entries mostly
// share their time.
class DosClock {
 public:
  Time Local(uint16_t date, uint16_t time) {
    const uint32_t words = (uint32_t{date} << 16) | time;
    if (!have_ || words != lastWords_) {
      last_ = DosLocalTime(date, time, zone_);
      lastWords_ = words;
      have_ = true;
    }
    return last_;
  }

 private:
  LocalTimeConverter zone_;
  uint32_t lastWords_ = 0;
  Time last_;
  bool have_ = false;
};

}  // namespace qv::archive

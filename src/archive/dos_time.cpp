#include "archive/dos_time.h"

#include <optional>

namespace qv::archive {

Time DosLocalTime(uint16_t date, uint16_t time, LocalTimeConverter& zone) {
  if (date == 0 && time == 0) return {};
  const int day = date & 0x1F;
  if (day == 0) return {};
  // Every field but the day is judged against its month; the day is added
  // afterwards so that it may run past the month's end.
  const auto base = FromDos(DosDateTime{static_cast<uint16_t>((date & ~0x1F) | 1), time});
  if (!base) return {};
  const std::optional<Time> first = Time::FromCivil(*base);
  if (!first) return {};
  const CivilTime c = Time::FromUnix(first->Unix() + int64_t{day - 1} * 86400).Civil();
  const std::optional<Time> local = zone.FromLocalCivil(c);
  return local ? *local : Time{};
}

Time DosLocalTime(uint16_t date, uint16_t time) {
  LocalTimeConverter zone;
  return DosLocalTime(date, time, zone);
}

}  // namespace qv::archive

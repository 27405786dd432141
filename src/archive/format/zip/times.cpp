#include <optional>

#include "archive/format/zip/records.h"

namespace qv::archive::zip {

namespace {

// FILETIME ticks at 1970-01-01T00:00:00Z.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

}  // namespace

Time fromDOSTime(uint16_t dosDate, uint16_t dosTime, LocalTimeConverter& zone) {
  if (dosDate == 0 && dosTime == 0) return {};
  const int day = dosDate & 0x1F;
  if (day == 0) return {};
  // Validate every field but the day against its month: a day past the
  // month's end rolls over into the next month, as the writers' C
  // libraries did.
  const auto base = FromDos(DosDateTime{static_cast<uint16_t>((dosDate & ~0x1F) | 1), dosTime});
  if (!base) return {};
  const std::optional<Time> first = Time::FromCivil(*base);
  if (!first) return {};
  const CivilTime c = Time::FromUnix(first->Unix() + int64_t{day - 1} * 86400).Civil();
  const std::optional<Time> local = zone.FromLocalCivil(c);
  return local ? *local : Time{};
}

Time fromFiletime(uint64_t ft) {
  if (ft < kFiletimeUnixEpoch) return {};  // 0 and everything before 1970
  return FromFileTime(ft);
}

}  // namespace qv::archive::zip

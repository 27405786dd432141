/*
 * Answers the platform's local-zone questions on POSIX through the C library: the UTC offset at an
 * instant comes from localtime_r, the instant that local calendar fields name comes from mktime
 * with daylight saving left to the library, and the current time carries the offset in force at
 * that second.
 */
#include <time.h>

#include <cerrno>

#include <chrono>
#include <limits>

#include "base/time.h"

namespace qv {

int32_t LocalOffsetAt(int64_t unix_seconds) {
  // An instant that time_t cannot hold gets offset 0 rather than a truncated cast.
  if (unix_seconds < std::numeric_limits<time_t>::min() || unix_seconds > std::numeric_limits<time_t>::max()) return 0;
  const auto t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

std::optional<Time> FromLocalCivil(const CivilTime& c) {
  // Validate the fields first; mktime would silently normalise them.
  if (!Time::FromCivil(c)) return std::nullopt;
  if (c.year - 1900 < std::numeric_limits<int>::min() || c.year - 1900 > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  struct tm local {};
  local.tm_year = static_cast<int>(c.year - 1900);
  local.tm_mon = c.month - 1;
  local.tm_mday = c.day;
  local.tm_hour = c.hour;
  local.tm_min = c.minute;
  local.tm_sec = c.second;
  local.tm_isdst = -1;
  errno = 0;
  const time_t t = mktime(&local);
  // mktime returns -1 for 1969-12-31T23:59:59Z too, so only a set errno marks a failure.
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return Time::FromUnix(t, c.nanosecond, static_cast<int32_t>(local.tm_gmtoff));
}

Time Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const int64_t sec = ns / 1'000'000'000;
  return Time::FromUnix(sec, ns % 1'000'000'000, LocalOffsetAt(sec));
}

}  // namespace qv

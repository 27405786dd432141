#include <windows.h>

#include "base/time.h"

namespace qv {

namespace {

bool ToSystemTime(const CivilTime& c, SYSTEMTIME& st) {
  // SYSTEMTIME holds years 1601..30827.
  if (c.year < 1601 || c.year > 30827) return false;
  st = {};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDay = static_cast<WORD>(c.day);
  st.wHour = static_cast<WORD>(c.hour);
  st.wMinute = static_cast<WORD>(c.minute);
  st.wSecond = static_cast<WORD>(c.second);
  return true;
}

CivilTime FromSystemTime(const SYSTEMTIME& st) {
  CivilTime c;
  c.year = st.wYear;
  c.month = st.wMonth;
  c.day = st.wDay;
  c.hour = st.wHour;
  c.minute = st.wMinute;
  c.second = st.wSecond;
  return c;
}

}  // namespace

int32_t LocalOffsetAt(int64_t unix_seconds) {
  // The current zone's rules for that date, including its daylight saving.
  SYSTEMTIME utc, local;
  if (!ToSystemTime(Time::FromUnix(unix_seconds).Civil(), utc)) return 0;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  const auto back = Time::FromCivil(FromSystemTime(local));
  if (!back) return 0;
  // The local fields read as if they were UTC differ from the instant by
  // exactly the offset.
  return static_cast<int32_t>(back->Unix() - unix_seconds);
}

std::optional<Time> FromLocalCivil(const CivilTime& c) {
  if (!Time::FromCivil(c)) return std::nullopt;
  SYSTEMTIME local, utc;
  if (!ToSystemTime(c, local)) return std::nullopt;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return std::nullopt;
  const auto at = Time::FromCivil(FromSystemTime(utc));
  if (!at) return std::nullopt;
  const auto as_utc = Time::FromCivil(c);
  return Time::FromUnix(at->Unix(), c.nanosecond, static_cast<int32_t>(as_utc->Unix() - at->Unix()));
}

Time Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);  // the precise variant needs Windows 8
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const Time t = FromFileTime(ticks);
  return t.In(LocalOffsetAt(t.Unix()));
}

}  // namespace qv

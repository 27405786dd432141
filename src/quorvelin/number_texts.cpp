/*
 * Formats byte sizes, grouped counts and short Korean durations for the window program's texts;
 * counts delegate to GroupThousands.
 */
#include "quorvelin/number_texts.h"

#include <iterator>

#include "base/format.h"

namespace qv::quorvelin {

std::string humanBytes(int64_t n) {
  if (n < 0) return "?";
  if (n < 1024) return Sprintf("%d B", n);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // Whole quotients pick the unit, so 1024 KB - 1 byte stays in KB.
  int64_t whole = n / 1024;
  double divisor = 1024;
  size_t unit = 0;
  while (whole >= 1024 && unit + 1 < std::size(kUnits)) {
    whole /= 1024;
    divisor *= 1024;
    ++unit;
  }
  return Sprintf("%.1f %s", static_cast<double>(n) / divisor, kUnits[unit]);
}

std::string comma(int64_t n) { return GroupThousands(n); }

std::string shortDuration(std::chrono::nanoseconds d) {
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 1) return "1초";
  if (secs < 60) return Sprintf("%d초", secs);
  if (secs < 3600) return Sprintf("%d분 %d초", secs / 60, secs % 60);
  // Seconds are dropped past an hour: 3725 s gives "1시간 2분".
  return Sprintf("%d시간 %d분", secs / 3600, (secs / 60) % 60);
}

}  // namespace qv::quorvelin

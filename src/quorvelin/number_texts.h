// The numbers and durations every text of the window program shows: byte
// sizes, grouped counts and short Korean durations.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::quorvelin {

// "?" for a negative (unknown) size; "1023 B"; then one decimal with units
// of 1024 spelled KB, MB, GB, TB, PB, EB ("1.5 KB", "700.0 MB").
std::string humanBytes(int64_t n);

// Digits grouped by three with "," ("-1,234").
std::string comma(int64_t n);

// Whole units only: under 1 s (also 0 or negative) "1초", then "59초",
// "1분 0초", "1시간 0분".
std::string shortDuration(std::chrono::nanoseconds d);

}  // namespace qv::quorvelin

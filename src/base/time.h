// Time points as archives and file systems carry them.
//
// A `Time` is either unset (the zero value: "no time stored") or an instant
// with nanosecond precision plus the UTC offset it was read with, so that
// 1970-01-01T00:00:00Z is a real, set time distinct from "unset". Every
// conversion to a narrower representation (FILETIME, DOS date and time,
// time_t) is range-checked and reports "does not fit" instead of wrapping.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qv {

// Calendar fields of a time in some UTC offset (proleptic Gregorian).
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int32_t nanosecond = 0;
};

class Time {
 public:
  Time() = default;  // unset

  // nsec is normalised into [0, 1e9); offset is seconds east of UTC.
  static Time FromUnix(int64_t sec, int64_t nsec = 0, int32_t offset_seconds = 0);
  // The instant that the fields name in the given offset; nullopt for fields
  // out of range (month 13, day 32, hour 24, ...) or a year beyond ±1e9.
  static std::optional<Time> FromCivil(const CivilTime& c, int32_t offset_seconds = 0);

  bool IsZero() const noexcept { return nsec_ < 0; }
  int64_t Unix() const noexcept { return sec_; }
  int32_t Nanosecond() const noexcept { return nsec_ < 0 ? 0 : nsec_; }
  int32_t Offset() const noexcept { return offset_; }
  // The same instant shown in another offset.
  Time In(int32_t offset_seconds) const;
  // Calendar fields in the time's own offset.
  CivilTime Civil() const;

  // Instants compare by the moment they name (offset ignored); unset sorts
  // before every set time and equals only unset.
  std::strong_ordering operator<=>(const Time& o) const noexcept;
  bool operator==(const Time& o) const noexcept { return (*this <=> o) == 0; }

 private:
  int64_t sec_ = 0;
  // Negative for an unset time, so a Time stays 16 bytes: archives of a
  // million entries keep three of them per entry.
  int32_t nsec_ = -1;
  int32_t offset_ = 0;
};

// FILETIME: 100-nanosecond ticks since 1601-01-01 UTC, at most INT64_MAX.
inline constexpr int64_t kFileTimeEpochOffset = 11644473600;  // seconds 1601 -> 1970
std::optional<uint64_t> ToFileTime(const Time& t);  // nullopt: unset or outside the range
// Every tick count up to INT64_MAX converts; larger ones give an unset time.
Time FromFileTime(uint64_t ticks);

// MS-DOS date and time words: local calendar fields, 2-second resolution,
// years 1980..2107. ToDos truncates odd seconds.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};
std::optional<DosDateTime> ToDos(const CivilTime& c);
std::optional<CivilTime> FromDos(DosDateTime d);  // nullopt for impossible fields

// The platform's local time zone (time_local_*.cpp).
int32_t LocalOffsetAt(int64_t unix_seconds);
// The instant that local calendar fields name (DST resolved by the platform).
std::optional<Time> FromLocalCivil(const CivilTime& c);
Time Now();

// LocalOffsetAt for many instants in a row, as a listing shows times: the
// platform call costs a microsecond or more, so this learns the zone's rule
// as stretches of time with one offset, each bounded by the transitions
// found on either side (to the second), and answers from them. Stretches
// are looked for within kReach of the instant asked about and probed a day
// apart, so two transitions less than a day apart would go unseen (zones
// keep them weeks apart). Same results as LocalOffsetAt; one per run and
// thread.
class LocalZone {
 public:
  int32_t OffsetAt(int64_t unix_seconds);
  // The same instant in local time.
  Time Local(const Time& t) { return t.In(OffsetAt(t.Unix())); }

 private:
  struct Span {
    int64_t from, to;  // [from, to)
    int32_t offset;
  };
  static constexpr int64_t kDay = 86400;
  static constexpr int64_t kReach = 32 * kDay;

  const Span& learn(int64_t t, size_t at);

  std::vector<Span> spans_;  // ordered by from, never overlapping
  size_t last_ = 0;          // the span that answered last
};

// FromLocalCivil for many times in a row, as opening an archive does. The
// platform call costs microseconds (the C library looks at the zone file
// again each time); this learns the zone's offset once for each local day
// it meets and then only does arithmetic. A day on which the offset
// changes, or that the zone cannot tell, gets the platform's own answer
// for every time. Same results as FromLocalCivil; one per run and thread.
class LocalTimeConverter {
 public:
  std::optional<Time> FromLocalCivil(const CivilTime& c);

 private:
  // The offset of every instant that a time of the local day may name, or
  // nullopt when it changes within the day.
  std::optional<int32_t> dayOffset(int64_t day);

  std::unordered_map<int64_t, std::optional<int32_t>> days_;
  int64_t lastDay_ = 0;
  std::optional<int32_t> lastOffset_;
  bool haveLast_ = false;
};

}  // namespace qv

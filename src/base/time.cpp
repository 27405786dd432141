/*
 * Converts between instants (seconds and nanoseconds since 1970, plus a display offset) and
 * calendar fields, Windows FILETIME ticks and DOS packed dates. Local time uses two caches over
 * the platform's LocalOffsetAt. LocalZone keeps sorted, disjoint spans of constant offset and
 * learns a new span by search whenever an instant falls outside all of them. LocalTimeConverter
 * records, per UTC day, whether one offset holds for every local time of that day, and falls back
 * to the platform conversion when it does not.
 */
#include "base/time.h"

#include <algorithm>
#include <limits>

namespace qv {

namespace {

constexpr int64_t kNanos = 1'000'000'000;
constexpr int64_t kMaxYear = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counting years from March puts February, and any leap day, at a year's end; 2000-03-01 gives
  // era 5, yoe 0, doy 0 and 5 × 146097 − 719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1 where plain division gives 0, so one
// second before 1970 falls on 1969-12-31 at 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Time Time::FromUnix(int64_t sec, int64_t nsec, int32_t offset_seconds) {
  Time t;
  // Out-of-range nanoseconds carry into seconds: nsec -1 gives carry -1, so the result is one
  // second earlier with 999999999 nanoseconds; the seconds saturate rather than overflow.
  const int64_t carry = FloorDiv(nsec, kNanos);
  if (__builtin_add_overflow(sec, carry, &t.sec_)) t.sec_ = carry < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  t.nsec_ = static_cast<int32_t>(nsec - carry * kNanos);
  t.offset_ = offset_seconds;
  return t;
}

std::optional<Time> Time::FromCivil(const CivilTime& c, int32_t offset_seconds) {
  // A year bound of one billion keeps days × 86400 well inside int64 below; a leap second (60) is
  // rejected.
  if (c.year < -kMaxYear || c.year > kMaxYear || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
      c.second < 0 || c.second > 59 || c.nanosecond < 0 || c.nanosecond >= kNanos) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(c.year, c.month, c.day);
  const int64_t local = days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
  // The fields are read as local time at the offset, so 12:00 at +3600 is 11:00 UTC.
  return FromUnix(local - offset_seconds, c.nanosecond, offset_seconds);
}

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

CivilTime Time::Civil() const {
  CivilTime c;
  int64_t local;
  // If adding the offset overflows, the fields are given in UTC instead.
  if (__builtin_add_overflow(sec_, static_cast<int64_t>(offset_), &local)) local = sec_;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t rem = local - days * kSecondsPerDay;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = Nanosecond();
  return c;
}

std::strong_ordering Time::operator<=>(const Time& o) const noexcept {
  // A zero Time sorts before every other Time; offsets take no part, so one instant shown in two
  // zones compares equal.
  if (IsZero() != o.IsZero()) return IsZero() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (IsZero()) return std::strong_ordering::equal;
  if (auto c = sec_ <=> o.sec_; c != 0) return c;
  return nsec_ <=> o.nsec_;
}

std::optional<uint64_t> ToFileTime(const Time& t) {
  if (t.IsZero()) return std::nullopt;
  int64_t since1601, ticks;
  // Ticks count 100 ns steps since kFileTimeEpochOffset seconds before 1970; instants before that
  // epoch and overflowing ones give no value, and digits below 100 ns are dropped.
  if (__builtin_add_overflow(t.Unix(), kFileTimeEpochOffset, &since1601) || since1601 < 0 ||
      __builtin_mul_overflow(since1601, int64_t{10'000'000}, &ticks) ||
      __builtin_add_overflow(ticks, static_cast<int64_t>(t.Nanosecond() / 100), &ticks)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(ticks);
}

Time FromFileTime(uint64_t ticks) {
  if (ticks > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return {};
  const auto t = static_cast<int64_t>(ticks);
  return Time::FromUnix(t / 10'000'000 - kFileTimeEpochOffset, (t % 10'000'000) * 100);
}

std::optional<DosDateTime> ToDos(const CivilTime& c) {
  if (c.year < 1980 || c.year > 2107 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 ||
      c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 59) {
    return std::nullopt;
  }
  DosDateTime d;
  // Years 1980 to 2107 fill the seven year bits; the month takes four bits and the day five.
  d.date = static_cast<uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
  // Seconds are stored halved, so 59 is written as 29 and reads back as 58.
  d.time = static_cast<uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
  return d;
}

std::optional<CivilTime> FromDos(DosDateTime d) {
  CivilTime c;
  c.year = 1980 + (d.date >> 9);
  c.month = (d.date >> 5) & 0x0F;
  c.day = d.date & 0x1F;
  c.hour = d.time >> 11;
  c.minute = (d.time >> 5) & 0x3F;
  c.second = (d.time & 0x1F) * 2;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 59) {
    return std::nullopt;
  }
  return c;
}

namespace {

// Wider than any offset a zone has used: the instants a local day's times
// may name lie within this distance of the day read as UTC.
constexpr int64_t kZoneReach = 16 * 3600;
// Two offset changes closer together than this would go unseen; real
// zones keep them weeks apart.
constexpr int64_t kZoneProbe = 2 * 3600;

}  // namespace

int32_t LocalZone::OffsetAt(int64_t t) {
  // Far beyond any calendar the platform converts: no stretch arithmetic
  // near the ends of the range.
  if (t < -(int64_t{1} << 60) || t > (int64_t{1} << 60)) return LocalOffsetAt(t);
  // Spans are sorted, disjoint and half-open [from, to); the span found last is tried before the
  // binary search.
  if (last_ < spans_.size() && spans_[last_].from <= t && t < spans_[last_].to) return spans_[last_].offset;
  // The first span that starts after t; the one before it may hold t.
  const auto after = std::upper_bound(spans_.begin(), spans_.end(), t,
                                      [](int64_t v, const Span& s) { return v < s.from; });
  size_t at = static_cast<size_t>(after - spans_.begin());
  if (at > 0 && t < spans_[at - 1].to) {
    last_ = at - 1;
    return spans_[last_].offset;
  }
  return learn(t, at).offset;
}

const LocalZone::Span& LocalZone::learn(int64_t t, size_t at) {
  const int32_t offset = LocalOffsetAt(t);
  // Neither end reaches into a neighbouring span.
  const int64_t floor = at > 0 ? std::max(t - kReach, spans_[at - 1].to) : t - kReach;
  const int64_t ceiling = at < spans_.size() ? std::min(t + kReach, spans_[at].from) : t + kReach;
  // The first second of a different offset between a (same) and b
  // (different), or between b (different) and a (same) going down.
  auto edge = [&](int64_t same, int64_t other) {
    // Bisection keeps same at the offset and other off it until they are adjacent seconds, so
    // other ends as the nearest second with a different offset.
    while (same - other > 1 || other - same > 1) {
      const int64_t mid = same + (other - same) / 2;
      (LocalOffsetAt(mid) == offset ? same : other) = mid;
    }
    return other;
  };
  int64_t to = t + 1;
  // Steps of kDay go upward until a step's end shows another offset; the bisected edge becomes the
  // exclusive end, and otherwise the span reaches ceiling.
  for (int64_t probe = t; probe < ceiling;) {
    const int64_t next = std::min(probe + kDay, ceiling);
    if (LocalOffsetAt(next) != offset) {
      to = edge(probe, next);
      break;
    }
    to = next;
    probe = next;
  }
  int64_t from = t;
  for (int64_t probe = t; probe > floor;) {
    const int64_t next = std::max(probe - kDay, floor);
    if (LocalOffsetAt(next) != offset) {
      // Going down, edge returns the last second with another offset, so the span starts one
      // second later.
      from = edge(probe, next) + 1;
      break;
    }
    from = next;
    probe = next;
  }
  last_ = at;
  return *spans_.insert(spans_.begin() + static_cast<ptrdiff_t>(at), Span{from, to, offset});
}

// A day counts as steady only if probes kZoneProbe apart, across the day widened by kZoneReach on
// each side, all give one offset. Results are cached, unsteady days included, and the last day
// asked for is checked first.
std::optional<int32_t> LocalTimeConverter::dayOffset(int64_t day) {
  if (haveLast_ && day == lastDay_) return lastOffset_;
  auto it = days_.find(day);
  if (it == days_.end()) {
    const int64_t start = day * kSecondsPerDay - kZoneReach;
    const int64_t end = (day + 1) * kSecondsPerDay + kZoneReach;
    std::optional<int32_t> steady = LocalOffsetAt(start);
    // An offset of kZoneReach or more could carry the day's local times outside the probed window,
    // so such a day is never treated as steady.
    if (*steady <= -kZoneReach || *steady >= kZoneReach) steady.reset();
    for (int64_t t = start + kZoneProbe; steady && t < end + kZoneProbe; t += kZoneProbe) {
      if (LocalOffsetAt(std::min(t, end)) != *steady) steady.reset();
    }
    it = days_.emplace(day, steady).first;
  }
  haveLast_ = true;
  lastDay_ = day;
  lastOffset_ = it->second;
  return it->second;
}

std::optional<Time> LocalTimeConverter::FromLocalCivil(const CivilTime& c) {
  const std::optional<Time> as_utc = Time::FromCivil(c);
  if (!as_utc) return std::nullopt;
  // Outside the years both platforms convert, theirs is the answer.
  if (c.year < 1601 || c.year > 9999) return qv::FromLocalCivil(c);
  // The fields read as UTC pick the day whose steady offset applies; a day without one is
  // converted by the platform instead.
  const std::optional<int32_t> offset = dayOffset(FloorDiv(as_utc->Unix(), kSecondsPerDay));
  if (!offset) return qv::FromLocalCivil(c);
  return Time::FromUnix(as_utc->Unix() - *offset, c.nanosecond, *offset);
}

}  // namespace qv

#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>
#include <time.h>

namespace qv {
namespace {

TEST(TimeTest, UnsetIsNotTheEpoch) {
  const Time unset;
  const Time epoch = Time::FromUnix(0);
  EXPECT_TRUE(unset.IsZero());
  EXPECT_FALSE(epoch.IsZero());
  EXPECT_NE(unset, epoch);
  EXPECT_LT(unset, epoch);
  EXPECT_EQ(ToFileTime(unset), std::nullopt);
}

TEST(TimeTest, OffsetIsKeptAndDoesNotChangeTheInstant) {
  const Time utc = Time::FromUnix(1700000000);
  const Time seoul = utc.In(9 * 3600);
  EXPECT_EQ(seoul, utc);
  EXPECT_EQ(seoul.Offset(), 9 * 3600);
  const CivilTime c = seoul.Civil();
  EXPECT_EQ(c.year, 2023);
  EXPECT_EQ(c.month, 11);
  EXPECT_EQ(c.day, 15);
  EXPECT_EQ(c.hour, 7);  // 22:13:20 UTC is 07:13:20 the next day in +09:00
  EXPECT_EQ(c.minute, 13);
  auto back = Time::FromCivil(c, 9 * 3600);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Unix(), 1700000000);
}

TEST(TimeTest, CivilRoundTripsAcrossEras) {
  for (int64_t sec : {int64_t{-62135596800}, int64_t{-11644473600}, int64_t{-1}, int64_t{0}, int64_t{951782400},
                      int64_t{4102444800}, int64_t{253402300799}}) {
    const Time t = Time::FromUnix(sec, 123);
    auto back = Time::FromCivil(t.Civil());
    ASSERT_TRUE(back) << sec;
    EXPECT_EQ(*back, t) << sec;
  }
  EXPECT_FALSE(Time::FromCivil({2023, 2, 29}));
  EXPECT_TRUE(Time::FromCivil({2024, 2, 29}));
  EXPECT_FALSE(Time::FromCivil({2024, 13, 1}));
  EXPECT_FALSE(Time::FromCivil({2024, 1, 1, 24}));
}

TEST(TimeTest, NegativeNanosecondsNormalise) {
  const Time t = Time::FromUnix(10, -1);
  EXPECT_EQ(t.Unix(), 9);
  EXPECT_EQ(t.Nanosecond(), 999999999);
}

TEST(TimeTest, FileTimeRangeIsChecked) {
  struct Case {
    Time t;
    std::optional<uint64_t> ticks;
    const char* why;
  } cases[] = {
      {Time::FromUnix(0), 116444736000000000ull, "the Unix epoch"},
      {Time::FromUnix(-kFileTimeEpochOffset), 0ull, "1601-01-01 is tick 0"},
      {Time::FromUnix(-kFileTimeEpochOffset - 1), std::nullopt, "before 1601"},
      {Time::FromUnix(1, 999999999), 116444736019999999ull, "100 ns resolution truncates"},
      {Time::FromUnix(std::numeric_limits<int64_t>::max() / 2), std::nullopt, "far future overflows"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToFileTime(c.t), c.ticks) << c.why;

  const uint64_t ticks = 133000000001234567ull;
  auto again = ToFileTime(FromFileTime(ticks));
  EXPECT_EQ(again, ticks);
  EXPECT_TRUE(FromFileTime(~0ull).IsZero());
}

TEST(TimeTest, DosDateTime) {
  auto d = ToDos({2024, 2, 29, 13, 45, 59});
  ASSERT_TRUE(d);
  auto c = FromDos(*d);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->year, 2024);
  EXPECT_EQ(c->month, 2);
  EXPECT_EQ(c->day, 29);
  EXPECT_EQ(c->hour, 13);
  EXPECT_EQ(c->minute, 45);
  EXPECT_EQ(c->second, 58);  // two-second resolution
  EXPECT_FALSE(ToDos({1979, 12, 31}));
  EXPECT_FALSE(ToDos({2108, 1, 1}));
  EXPECT_FALSE(FromDos({0, 0}));  // month 0 and day 0 are not a date
  EXPECT_FALSE(FromDos({static_cast<uint16_t>((1 << 5) | 1), static_cast<uint16_t>(24 << 11)}));
}

TEST(TimeTest, LocalCivilRoundTrip) {
  const CivilTime c{2021, 7, 4, 12, 30, 0};
  auto t = FromLocalCivil(c);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Offset(), LocalOffsetAt(t->Unix()));
  const CivilTime back = t->Civil();
  EXPECT_EQ(back.hour, 12);
  EXPECT_EQ(back.minute, 30);
  EXPECT_FALSE(FromLocalCivil({2021, 2, 30}));
  EXPECT_FALSE(Now().IsZero());
}

// The converter must give what the platform gives for every local time,
// most of all on the days a zone changes its offset (gaps and repeated
// hours) and for zones whose change is not a whole hour.
void ExpectConverterMatchesPlatform(const std::string& zone) {
  LocalTimeConverter conv;
  // Every quarter hour of a whole year: each zone below changes its offset
  // in it (or never does), on whole, half and three-quarter hours.
  std::vector<CivilTime> times;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 31; ++day) {
      for (int minute = 0; minute < 24 * 60; minute += 15) {
        times.push_back(CivilTime{2021, month, day, minute / 60, minute % 60, 58});
      }
    }
  }
  times.push_back(CivilTime{1980, 1, 1, 0, 0, 0});
  times.push_back(CivilTime{2107, 12, 31, 23, 59, 58});
  times.push_back(CivilTime{2021, 2, 30, 0, 0, 0});  // no such day: both refuse
  for (const CivilTime& c : times) {
    const std::optional<Time> want = FromLocalCivil(c);
    const std::optional<Time> got = conv.FromLocalCivil(c);
    ASSERT_EQ(got.has_value(), want.has_value()) << zone << " " << c.year << "-" << c.month << "-" << c.day;
    if (!want) continue;
    ASSERT_EQ(got->Unix(), want->Unix()) << zone << " " << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    ASSERT_EQ(got->Offset(), want->Offset()) << zone << " " << c.month << "-" << c.day << " " << c.hour << ":"
                                             << c.minute;
  }
}

// The zone cache must give what the platform gives for every instant, in
// whatever order they come: each zone below changes its offset in 2021 (or
// never does), on whole, half and three-quarter hours, and some have
// changed their rules over the decades.
void ExpectZoneMatchesPlatform(const std::string& zone) {
  LocalZone cache;
  std::vector<int64_t> instants;
  const int64_t year2021 = Time::FromCivil({2021, 1, 1})->Unix();
  for (int64_t t = year2021 - 86400; t < year2021 + 367 * 86400; t += 15 * 60 + 7) instants.push_back(t);
  // Seconds either side of every transition the sweep crossed.
  const size_t swept = instants.size();
  for (size_t i = 1; i < swept; ++i) {
    if (LocalOffsetAt(instants[i - 1]) == LocalOffsetAt(instants[i])) continue;
    int64_t same = instants[i - 1], other = instants[i];
    while (other - same > 1) {
      const int64_t mid = same + (other - same) / 2;
      (LocalOffsetAt(mid) == LocalOffsetAt(same) ? same : other) = mid;
    }
    for (int64_t d = -2; d <= 2; ++d) instants.push_back(other + d);
  }
  // Decades apart and out of order: 1950, 2107, 1980, the epoch, far ends.
  for (int64_t t : {int64_t{-631152000}, int64_t{4354819199}, int64_t{315532800}, int64_t{0}, int64_t{-1},
                    int64_t{1} << 61, -(int64_t{1} << 61), year2021 + 100 * 86400}) {
    instants.push_back(t);
  }
  for (const int64_t t : instants) ASSERT_EQ(cache.OffsetAt(t), LocalOffsetAt(t)) << zone << " at " << t;
  // Backwards through the same instants: the stretches learned going up
  // answer going down.
  for (auto it = instants.rbegin(); it != instants.rend(); ++it) {
    ASSERT_EQ(cache.OffsetAt(*it), LocalOffsetAt(*it)) << zone << " at " << *it;
  }
  const Time t = Time::FromUnix(year2021 + 180 * 86400, 5);
  EXPECT_EQ(cache.Local(t), t);
  EXPECT_EQ(cache.Local(t).Offset(), LocalOffsetAt(t.Unix()));
}

#ifdef _WIN32
TEST(LocalTimeConverterTest, MatchesThePlatformInTheCurrentZone) { ExpectConverterMatchesPlatform("local"); }
TEST(LocalZoneTest, MatchesThePlatformInTheCurrentZone) { ExpectZoneMatchesPlatform("local"); }
#else
// Runs check once in each zone, putting TZ back afterwards.
template <class F>
void InEveryZone(F check) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  for (const char* zone : {"UTC", "Asia/Seoul", "America/New_York", "Europe/London", "Australia/Lord_Howe",
                           "America/St_Johns", "Pacific/Chatham"}) {
    setenv("TZ", zone, 1);
    tzset();
    check(zone);
  }
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(LocalTimeConverterTest, MatchesThePlatformInEveryZone) { InEveryZone(ExpectConverterMatchesPlatform); }
TEST(LocalZoneTest, MatchesThePlatformInEveryZone) { InEveryZone(ExpectZoneMatchesPlatform); }
#endif

TEST(TimeTest, UnsetTimeHasNoFields) {
  const Time unset;
  EXPECT_EQ(unset.Nanosecond(), 0);
  EXPECT_EQ(unset.In(3600), unset);
  EXPECT_TRUE(unset.In(3600).IsZero());
  EXPECT_FALSE(Time::FromUnix(0, -1).IsZero());  // a carried nanosecond is still a set time
  EXPECT_EQ(sizeof(Time), 16u);
}

}  // namespace
}  // namespace qv

// DOS date and time words read in local time, one at a time and through a
// clock that keeps the last conversion.
#include "archive/dos_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace qv::archive {
namespace {

uint16_t Date(int year, int month, int day) { return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day); }
uint16_t Clock(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Repeats, changes of either word, a return to an earlier value and the
// unset words: each gives what converting it alone gives.
TEST(DosClock, GivesWhatEachConversionGives) {
  const std::pair<uint16_t, uint16_t> words[] = {
      {Date(2024, 3, 1), Clock(10, 20, 30)},
      {Date(2024, 3, 1), Clock(10, 20, 30)},
      {Date(2024, 3, 1), Clock(10, 20, 32)},
      {Date(2024, 3, 2), Clock(10, 20, 32)},
      {0, 0},
      {0, 0},
      {Date(2024, 3, 1), Clock(10, 20, 30)},
      {Date(2001, 2, 30), Clock(23, 59, 58)},
      {Date(2024, 13, 1), Clock(0, 0, 0)},
      {Date(2024, 3, 1), Clock(10, 20, 30)},
  };
  DosClock clock;
  for (const auto& [date, time] : words) {
    SCOPED_TRACE(testing::Message() << date << " " << time);
    const Time alone = DosLocalTime(date, time);
    EXPECT_EQ(clock.Local(date, time), alone);
  }
  EXPECT_TRUE(clock.Local(0, 0).IsZero());
  EXPECT_FALSE(clock.Local(Date(2024, 3, 1), Clock(10, 20, 30)).IsZero());
}

}  // namespace
}  // namespace qv::archive

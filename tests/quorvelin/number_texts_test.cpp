/*
 * Table-driven checks of three formatters: byte sizes in steps of 1024, integers with thousands
 * separators, and durations in Korean units. Each failing case prints its input.
 */
#include "quorvelin/number_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace qv::quorvelin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A negative size gives "?". 1024*1024-1 stays in KB as "1024.0 KB", so the unit is picked before
// the single decimal is rounded.
TEST(NumberTexts, HumanBytes) {
  const struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {-1, "?"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1024.0 KB"},
      {1024 * 1024, "1.0 MB"},
      {700LL * 1024 * 1024, "700.0 MB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

// The int64 minimum is included because its magnitude has no positive int64 counterpart.
TEST(NumberTexts, Comma) {
  const struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1234, "-1,234"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(comma(c.n), c.want) << c.n;
}

// Anything under a second, negative included, shows as one second; 59.9 s truncates to 59.
TEST(NumberTexts, ShortDuration) {
  const struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {seconds(-5), "1초"},
      {seconds(0), "1초"},
      {milliseconds(999), "1초"},
      {milliseconds(59900), "59초"},
      {seconds(60), "1분 0초"},
      {seconds(3599), "59분 59초"},
      {seconds(86400), "24시간 0분"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace qv::quorvelin

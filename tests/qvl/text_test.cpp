/*
 * Checks the text helpers that turn numbers, durations and untrusted names into terminal output:
 * byte sizes in binary units, thousands grouping, truncated durations, width in terminal cells,
 * escaping of control characters, and the wording of errors. Most tests feed a table of inputs
 * through one helper and compare the exact string it returns.
 */
#include "qvl/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "archive/errors.h"
#include "base/context.h"

namespace qv::qvl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The unit steps up at each power of 1024 and keeps one decimal, so 1572864 = 1.5 × 1024² prints
// as 1.5 MB. Below 1024 the count is shown whole, negatives included, and INT64_MAX, just under
// 2^63, still reads as 8.0 EB.
TEST(HumanBytes, UnitsAndBoundaries) {
  const struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {-5, "-5 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1572864, "1.5 MB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {int64_t{1} << 60, "1.0 EB"},
      {INT64_MAX, "8.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

// INT64_MIN has no positive int64 counterpart, so this case holds comma to grouping it without
// negating the value first.
TEST(Comma, GroupsOfThreeFromTheRight) {
  const struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0"},          {999, "999"},         {1000, "1,000"},
      {1234567, "1,234,567"}, {-1234, "-1,234"}, {-999, "-999"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(comma(c.n), c.want) << c.n;
}

// Each step drops the smaller remainder instead of rounding it: 59999 ms is 59s, and 90061 s = 25
// h 1 min 1 s shows as 25h01m, with hours never folded into days. roundToMillis, by contrast,
// rounds 1.5 ms up to 2 ms.
TEST(ShortDuration, TruncatesAtEveryStep) {
  EXPECT_EQ(shortDuration(milliseconds(999)), "0s");
  EXPECT_EQ(shortDuration(seconds(59)), "59s");
  EXPECT_EQ(shortDuration(milliseconds(59999)), "59s");
  EXPECT_EQ(shortDuration(seconds(60)), "1m00s");
  EXPECT_EQ(shortDuration(seconds(3599)), "59m59s");
  EXPECT_EQ(shortDuration(seconds(3600)), "1h00m");
  EXPECT_EQ(shortDuration(seconds(90061)), "25h01m");
  EXPECT_EQ(roundToMillis(std::chrono::nanoseconds(1500000)), milliseconds(2));
}

// Code points above U+1100 take two cells, so the two Hangul syllables count 4, and so do the two
// bar characters.
TEST(VisualLen, WideAboveU1100) {
  EXPECT_EQ(visualLen("abc"), 3);
  EXPECT_EQ(visualLen("압축"), 4);
  EXPECT_EQ(visualLen("█░"), 4);  // bar cells are above U+1100
  EXPECT_EQ(visualLen("\xff"), 2);  // an invalid byte reads as U+FFFD
}

TEST(EscapeControls, ControlCharactersNeverReachTheTerminal) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain/이름.txt", "plain/이름.txt"},
      {"C:\\dir\\file", "C:\\dir\\file"},          // backslashes stay
      {"a\x1b[31mred", "a\\x1b[31mred"},           // ESC sequence
      {"hide\rshown", "hide\\x0dshown"},           // carriage return
      {"tab\tnl\n", "tab\\x09nl\\x0a"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b" "2J", "c1\\u009b2J"},          // C1 CSI as a code point
      {"bad\xff\xfe", "bad\\xff\\xfe"},            // invalid UTF-8 bytes
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},            // U+00A0 is not a control
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
  // The length is given explicitly because the embedded NUL would otherwise end the literal early.
  EXPECT_EQ(EscapeControls(std::string("nul\0x", 5)), "nul\\x00x");
}

TEST(ErrorText, ACancelledRunIsToldInItsOwnSentence) {
  const std::string canceled = "중단 요청(Ctrl+C)을 받아 작업을 취소했습니다";
  // Cancelling a scope yields the same error that a run reads from its token.
  CancelScope scope(Context::Background());
  scope.Cancel();
  const struct {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"the token's error", scope.Ctx().Err(), canceled},
      // Wherever it surfaces, the cancellation is the whole story.
      {"wrapped", Errorf("a.zip: %w", Errorf("%w: %w", archive::ErrCorrupt, ErrContextCanceled)), canceled},
      {"any other error", Errorf("%w: 잘렸다", archive::ErrCorrupt), archive::ErrCorrupt.Message() + ": 잘렸다"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace qv::qvl

/*
 * Exercises flagSet, the option parser: definitions with long and optional short names, Parse over
 * a word list, and accessors for stored text, typed readings, positional words and the words after
 * --. It also checks parseSize, which turns a number with an optional binary suffix into bytes.
 * Each test builds its own set through Command, so no state carries over between cases.
 */
#include "qvl/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::qvl {
namespace {

using Strings = std::vector<std::string>;

// The option table of a typical command.
flagSet Command() {
  // Covers each kind of option: String, Bool, Int, Size and OptString, plus a String made
  // repeatable by a second call on the same name.
  flagSet f;
  f.String("output", "o");
  f.Bool("quiet", "q");
  f.Bool("verbose", "v");
  f.Bool("json");
  f.Int("threads");
  f.Size("memory");
  f.OptString("password", "p");
  f.String("exclude", "x");
  f.Repeatable("exclude");
  return f;
}

TEST(FlagParse, FormsOfValues) {
  // A value may be the next word, glued to a short name, or given after =. Only the first =
  // splits, so --output=a=b stores a=b. Bool and OptString take a value only glued or after =, and
  // a Bool's text is normalised, so T becomes true. Int and Size text is stored as typed, blanks
  // included. Words that are not options, a lone - among them, go to Pos and parsing continues.
  const struct {
    Strings args;
    const char* name;
    const char* want;  // the stored value
    Strings pos;
  } cases[] = {
      {{"-o", "dir"}, "output", "dir", {}},
      {{"-odir"}, "output", "dir", {}},
      {{"-o=dir"}, "output", "dir", {}},
      {{"-o="}, "output", "", {}},
      {{"--output", "dir"}, "output", "dir", {}},
      {{"--output=a=b"}, "output", "a=b", {}},
      {{"-o", "--", "x"}, "output", "--", {"x"}},    // a value may look like anything
      {{"-o", "-q"}, "output", "-q", {}},
      {{"--json", "true"}, "json", "true", {"true"}},  // booleans never take a separate word
      {{"--json=false"}, "json", "false", {}},
      {{"--json=T"}, "json", "true", {}},
      {{"-p=secret"}, "password", "secret", {}},
      {{"-psecret"}, "password", "secret", {}},
      {{"-p="}, "password", "", {}},
      {{"--threads=-1"}, "threads", "-1", {}},
      {{"--memory", " 2k "}, "memory", " 2k ", {}},
      {{"a", "-", "--quiet", "b"}, "quiet", "true", {"a", "-", "b"}},
  };
  for (const auto& c : cases) {
    flagSet f = Command();
    ASSERT_FALSE(f.Parse(c.args)) << c.args[0];
    EXPECT_EQ(f.Str(c.name), c.want) << c.args[0];
    EXPECT_TRUE(f.Seen(c.name)) << c.args[0];
    EXPECT_EQ(f.Pos(), c.pos) << c.args[0];
  }
}

TEST(FlagParse, OptStringWithoutValueOnlyMarksSeen) {
  flagSet f = Command();
  // A bare --password is seen with an empty value, and the next word stays positional.
  ASSERT_FALSE(f.Parse({"--password", "word"}));
  EXPECT_TRUE(f.Seen("password"));
  EXPECT_EQ(f.Str("password"), "");
  EXPECT_EQ(f.Pos(), Strings{"word"});
}

TEST(FlagParse, Failures) {
  const struct {
    Strings args;
    const char* want;
  } cases[] = {
      {{"--nope=1"}, R"(알 수 없는 옵션 "--nope")"},
      {{"-z"}, R"(알 수 없는 옵션 "-z")"},
      {{"-zoo"}, R"(알 수 없는 옵션 "-zoo")"},
      {{"-o"}, "--output 에 값이 필요하다"},
      {{"-qv"}, R"(--quiet: "v" 는 true/false 가 아니다)"},  // letters are never grouped
      {{"--json=yes"}, R"(--json: "yes" 는 true/false 가 아니다)"},
      {{"--threads=1.5"}, R"(--threads: "1.5" 는 숫자가 아니다)"},
      {{"--threads="}, R"(--threads: "" 는 숫자가 아니다)"},
      {{"--threads", " 2"}, R"(--threads: " 2" 는 숫자가 아니다)"},
      {{"--memory=-1"}, R"(--memory: "-1" 는 크기가 아니다)"},
      {{"--memory=5kib"}, R"(--memory: "5ki" 는 크기가 아니다)"},
      {{"--memory=k"}, R"(--memory: "" 는 크기가 아니다)"},
      {{"--memory="}, "--memory: 빈 크기 값"},
  };
  for (const auto& c : cases) {
    flagSet f = Command();
    const Error err = f.Parse(c.args);
    ASSERT_TRUE(err) << c.args[0];
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST(FlagParse, StopsAtTheFirstFailureAndKeepsWhatCameBefore) {
  flagSet f = Command();
  // Parse returns the first error; effects of words before it stay, and later words are not
  // applied.
  EXPECT_TRUE(f.Parse({"-q", "a", "--bad", "-o", "x"}));
  EXPECT_TRUE(f.Truthy("quiet"));
  EXPECT_EQ(f.Pos(), Strings{"a"});
  EXPECT_FALSE(f.Seen("output"));
}

TEST(FlagParse, DoubleDashEndsParsing) {
  flagSet f = Command();
  // Everything after the first -- goes to Rest untouched, even another --.
  ASSERT_FALSE(f.Parse({"a", "--", "--bad", "-o", "--"}));
  EXPECT_EQ(f.Pos(), Strings{"a"});
  EXPECT_EQ(f.Rest(), (Strings{"--bad", "-o", "--"}));
}

TEST(FlagParse, RepeatedValues) {
  flagSet f = Command();
  // Repeatable values collect in order from every form, and Str gives the last one. A
  // non-repeatable String keeps only its last value and has no list.
  ASSERT_FALSE(f.Parse({"-x", "a", "--exclude=b", "-xc", "-o", "1", "-o", "2"}));
  EXPECT_EQ(f.Strs("exclude"), (Strings{"a", "b", "c"}));
  EXPECT_EQ(f.Str("exclude"), "c");
  EXPECT_EQ(f.Str("output"), "2");
  EXPECT_TRUE(f.Strs("output").empty());  // not repeatable
}

TEST(FlagParse, LaterDefinitionReplacesEarlier) {
  flagSet f;
  f.String("mode", "m");
  // Redefining a name replaces its kind, so -m is now a Bool and x is positional.
  f.Bool("mode", "m");
  ASSERT_FALSE(f.Parse({"-m", "x"}));
  EXPECT_TRUE(f.Truthy("mode"));
  EXPECT_EQ(f.Pos(), Strings{"x"});
}

TEST(FlagAccessors, TypedReadings) {
  flagSet f = Command();
  // Num accepts a leading +, Bytes reads fractions (0.5g is 512 MiB), and missing names give the
  // caller's default. Truthy is false both for an explicit false and for an unseen flag; Seen
  // tells the two apart.
  ASSERT_FALSE(f.Parse({"--threads=+8", "--memory=0.5g", "--json=false"}));
  EXPECT_EQ(f.Num("threads", 0), 8);
  EXPECT_EQ(f.Num("missing", 7), 7);
  EXPECT_EQ(f.Bytes("memory", 0), int64_t{512} << 20);
  EXPECT_EQ(f.Bytes("missing", -1), -1);
  EXPECT_FALSE(f.Truthy("json"));
  EXPECT_TRUE(f.Seen("json"));
  EXPECT_FALSE(f.Truthy("quiet"));
  EXPECT_FALSE(f.Seen("quiet"));

  flagSet huge = Command();
  ASSERT_FALSE(huge.Parse({"--threads=99999999999999999999999"}));
  EXPECT_EQ(huge.Num("threads", 0), INT64_MAX);  // saturates, never wraps
  flagSet negative = Command();
  ASSERT_FALSE(negative.Parse({"--threads=-99999999999999999999999"}));
  EXPECT_EQ(negative.Num("threads", 0), INT64_MIN);
}

TEST(ParseSize, Values) {
  const struct {
    const char* in;
    int64_t want;
  } cases[] = {
      {"64", 64},
      {"64b", 64},
      {"64k", 65536},
      {"64kb", 65536},
      {"64KB", 65536},
      {"512M", int64_t{512} << 20},
      {"1.5g", int64_t{3} << 29},
      {"1.5GB", int64_t{3} << 29},
      {"1.5k", 1536},
      {"0.0001k", 0},  // truncated
      {" 2k ", 2048},
      {"0", 0},
      {"8t", int64_t{8} << 40},
      {"9223372036854775807", INT64_MAX},
      {"8388607t", int64_t{8388607} << 40},
  };
  for (const auto& c : cases) {
    const Result<int64_t> r = parseSize(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r.value(), c.want) << c.in;
  }
}

TEST(ParseSize, RefusedValuesIncludingOverflow) {
  const struct {
    // Negatives, exponents, several dots and a bare dot are refused. So is any total reaching 2^63
    // bytes, whether from the digits alone or after the suffix multiplies; the message then quotes
    // the number without its suffix.
    const char* in;
    const char* want;
  } cases[] = {
      {"", "빈 크기 값"},
      {"   ", "빈 크기 값"},
      {"-1", R"("-1" 는 크기가 아니다)"},
      {"k", R"("" 는 크기가 아니다)"},
      {"5kib", R"("5ki" 는 크기가 아니다)"},
      {"1e3", R"("1e3" 는 크기가 아니다)"},
      {"1.2.3", R"("1.2.3" 는 크기가 아니다)"},
      {".", R"("." 는 크기가 아니다)"},
      {"9223372036854775808", R"("9223372036854775808" 는 크기가 아니다)"},
      {"99999999999999999999999", R"("99999999999999999999999" 는 크기가 아니다)"},
      {"8388608t", R"("8388608" 는 크기가 아니다)"},  // 2^63 bytes
      {"9999999999g", R"("9999999999" 는 크기가 아니다)"},
      {"8388608.0t", R"("8388608.0" 는 크기가 아니다)"},
  };
  for (const auto& c : cases) {
    const Result<int64_t> r = parseSize(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace qv::qvl

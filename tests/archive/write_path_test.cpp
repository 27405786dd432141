/*
 * Tests NormalizeWritePath, which either returns a path for writing in relative, slash-separated
 * form or refuses it with a fixed message. The accepted cases show separators and "." segments
 * being folded away while every other byte is kept as it is, valid UTF-8 or not. The refused cases
 * pin the exact message text and which check wins when several apply.
 */
#include "archive/write_path.h"

#include <gtest/gtest.h>

namespace qv::archive {
namespace {

TEST(NormalizeWritePathTest, Accepted) {
  struct Case {
    std::string in, want;
    const char* why;
  } cases[] = {
      {"\\dir\\.\\file", "dir/file", "backslashes, leading separator and a dot segment"},
      {"a//b///c//", "a/b/c", "doubled and trailing slashes"},
      {"a/.../b", "a/.../b", "three dots are a name"},
      {"a/x..y/b", "a/x..y/b", "two dots between other characters"},
      {"a/:b", "a/:b", "a segment that only begins with a colon"},
      {"Dir/ Spaced. /CON", "Dir/ Spaced. /CON", "case, spaces, dots and device names are kept"},
      {"a\xC2\x85z", "a\xC2\x85z", "U+0085 passes"},
      {"bad\xFFname", "bad\xFFname", "an invalid byte passes unchanged"},
      {"읽기/쓰기.txt", "읽기/쓰기.txt", "Korean"},
  };
  for (const Case& c : cases) {
    auto got = NormalizeWritePath(c.in);
    // ASSERT rather than EXPECT, so a refused input ends the test before *got is read from a
    // failed result.
    ASSERT_TRUE(got.ok()) << c.why << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.why;
  }
}

// Each case expects one exact message, so a change to any wording or to the quoting of the path
// breaks these cases.
TEST(NormalizeWritePathTest, Refused) {
  struct Case {
    std::string in, msg;
    const char* why;
  } cases[] = {
      {"", "빈 경로", "empty"},
      {"///", "빈 경로", "only slashes"},
      {"\\\\", "빈 경로", "only backslashes"},
      {"./.", "유효한 세그먼트가 없는 경로", "only dot segments"},
      {"a/../b", "경로에 \"..\" 가 있다 — 이런 아카이브는 만들지 않는다", "dot-dot segment"},
      {"..", "경로에 \"..\" 가 있다 — 이런 아카이브는 만들지 않는다", "only dot-dot"},
      {"C:/x", "경로에 드라이브 문자가 있다: \"C:/x\"", "drive letter first"},
      {"dir\\a:bc", "경로에 드라이브 문자가 있다: \"dir/a:bc\"", "a later segment, quoted after step one"},
      {"9:z", "경로에 드라이브 문자가 있다: \"9:z\"", "any first byte"},
      {"a\tb", "경로에 제어문자 또는 NUL 이 있다: \"a\\tb\"", "tab"},
      {"a\x7F", "경로에 제어문자 또는 NUL 이 있다: \"a\\x7f\"", "DEL"},
      {std::string("a\0b", 3), "경로에 제어문자 또는 NUL 이 있다: \"a\\x00b\"", "NUL"},
      {"../a\nb", "경로에 제어문자 또는 NUL 이 있다: \"../a\\nb\"", "characters are walked before segments"},
      {"a/../C:/x", "경로에 \"..\" 가 있다 — 이런 아카이브는 만들지 않는다", "the first offending segment decides"},
      {"C:/../x", "경로에 드라이브 문자가 있다: \"C:/../x\"", "the first offending segment decides"},
  };
  // Together with the accepted "a/:b", these cases expect a colon as the second byte of any
  // segment to count as a drive letter, and a colon first in a segment not to. The quoted path in
  // that message is the one after backslashes became slashes ("dir/a:bc"). Control characters are
  // reported even when a ".." segment comes first, and the segment checks report only the first
  // bad segment.
  for (const Case& c : cases) {
    auto got = NormalizeWritePath(c.in);
    ASSERT_FALSE(got.ok()) << c.why;
    EXPECT_EQ(got.error().Message(), c.msg) << c.why;
  }
}

}  // namespace
}  // namespace qv::archive

/*
 * Checks the resolvers that turn parsed flags into an encoding id, a password, a compression level
 * and a thread count, plus the list, path-list and buffer helpers. Each case builds a fresh flag
 * set through Parsed and runs one resolver against a FakeConsole. It compares both the value and
 * the exit code, and reads the captured error stream when the code is non-zero. The password cases
 * point the console's environment lookup at FakeEnv, which returns whatever the loop last stored
 * in g_env, so that global must be set before each resolvePassword call.
 */
#include "qvl/common.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qvl/fake_console.h"
#include "support/temp_dir.h"

namespace qv::qvl {
namespace {

using testing::FakeConsole;
using Strings = std::vector<std::string>;

// Defines the options the resolvers read, then lets addGlobalFlags add its own. Parse must
// succeed, so a case may only use these names or global ones; --threads is not defined here, so it
// must come from addGlobalFlags.
flagSet Parsed(const Strings& args) {
  flagSet f;
  f.OptString("password", "p");
  f.String("password-file");
  f.String("name-encoding");
  f.String("level", "l");
  addGlobalFlags(f);
  EXPECT_FALSE(f.Parse(args));
  return f;
}

// Binary mode writes the bytes exactly, so CRLF pairs reach the file untranslated on Windows.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// FakeEnv is handed over as a plain function and cannot capture a case, so the value travels
// through this global, reassigned on each loop pass.
Secret g_env;
Secret FakeEnv() { return g_env; }

TEST(ResolveEncoding, MatchesIgnoringCase) {
  const struct {
    const char* value;
    const char* want;
    int code;
  } cases[] = {
      {"", "", 0}, {"  ", "", 0}, {"CP949", "cp949", 0}, {" Shift_JIS ", "shift_jis", 0}, {"UTF-8", "utf-8", 0},
      {"latin1", "", 2},
  };
  for (const auto& c : cases) {
    FakeConsole fc;
    // An empty or blank value yields an empty id with code 0. Known names come back trimmed and
    // lower-cased, so " Shift_JIS " gives shift_jis. An unknown name gives code 2.
    const auto [id, code] = resolveEncoding(Parsed({std::string("--name-encoding=") + c.value}), fc.console);
    EXPECT_EQ(id, c.want) << c.value;
    EXPECT_EQ(code, c.code) << c.value;
    if (code != 0) {
      // Only latin1 fails, so the expected message can name it directly.
      EXPECT_EQ(fc.err.Text(), "알 수 없는 인코딩 \"latin1\"\n  `qvl encodings` 로 목록을 볼 수 있습니다.\n");
    }
  }
}

TEST(ResolvePassword, SourcesInOrder) {
  testutil::TempDir dir;
  // Three files test how the first line is taken: CRLF is stripped, surrounding blanks are kept,
  // and an empty first line gives an empty password even though a later line has text.
  const std::string crlf = dir.Join("crlf.txt"), blanks = dir.Join("blanks.txt"), empty_first = dir.Join("e.txt");
  WriteFile(crlf, "s3cret\r\nsecond line\n");
  WriteFile(blanks, " with blanks \n");
  WriteFile(empty_first, "\nlater");
  // Precedence: a password file beats -p, and -p with a value beats the environment. A bare -p or
  // -p= falls back to the environment, and if that is empty as well the result is code 4. With no
  // flags, the environment value or an empty password is accepted with code 0.
  const struct {
    Strings args;
    const char* env;
    const char* want;
    int code;
  } cases[] = {
      {{"--password-file=" + crlf}, "", "s3cret", 0},
      {{"--password-file=" + blanks}, "", " with blanks ", 0},
      {{"--password-file=" + empty_first}, "", "", 0},
      {{"--password-file=" + crlf, "-p=other"}, "", "s3cret", 0},  // the file wins
      {{"-p=other"}, "env", "other", 0},
      {{"-p"}, "env", "env", 0},
      {{"-p="}, "env", "env", 0},
      {{"-p"}, "", "", 4},
      {{}, "env", "env", 0},
      {{}, "", "", 0},
  };
  for (const auto& c : cases) {
    FakeConsole fc;
    g_env = Secret(std::string_view(c.env));
    // Routes the resolver's environment lookup to g_env rather than the real process environment.
    fc.console.passwordFromEnv = &FakeEnv;
    const auto [pw, code] = resolvePassword(Parsed(c.args), fc.console);
    EXPECT_EQ(pw.view(), c.want) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(code, c.code);
    if (code == 4) {
      EXPECT_NE(fc.err.Text().find("QUORVELIN_PASSWORD 환경 변수"), std::string::npos);
    }
  }
}

TEST(ResolvePassword, UnreadableFileIsExit3) {
  testutil::TempDir dir;
  FakeConsole fc;
  // A missing file gives code 3 and an empty password. rfind(..., 0) == 0 checks only the
  // message's prefix, since the rest names the path.
  const auto [pw, code] = resolvePassword(Parsed({"--password-file=" + dir.Join("missing")}), fc.console);
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(pw.empty());
  EXPECT_EQ(fc.err.Text().rfind("암호 파일을 읽을 수 없다: ", 0), 0u) << fc.err.Text();
}

TEST(ResolveLevel, NamesNumbersAndRefusals) {
  const struct {
    const char* value;
    int level;
    int code;
  } cases[] = {
      {"", 0, 0},      {"store", 0, 0}, {"저장", 0, 0}, {"FAST", 1, 0}, {"빠름", 1, 0}, {"normal", 5, 0},
      {"균형", 5, 0},  {"강함", 7, 0},  {"max", 9, 0},  {" 9 ", 9, 0}, {"5x", 5, 0},  {"0", 0, 0},
      {"10", 0, 2},    {"-1", 0, 2},    {"x5", 0, 2},   {"99999999999999999999", 0, 2},
  };
  for (const auto& c : cases) {
    FakeConsole fc;
    const auto [level, code] = resolveLevel(Parsed({std::string("--level=") + c.value}), fc.console);
    EXPECT_EQ(code, c.code) << c.value;
    if (code == 0) {
      EXPECT_EQ(level, c.level) << c.value;
    }
  }
  FakeConsole fc;
  // The value comes as a separate word after -l. The message quotes it lower-cased, so "Ten" shows
  // as "ten".
  resolveLevel(Parsed({"-l", "Ten"}), fc.console);
  EXPECT_EQ(fc.err.Text(), "--level: \"ten\" 는 0~9 또는 이름(저장/빠름/보통/강함/최대)이어야 한다\n");
}

TEST(ResolveThreads, HugeValuesAreCapped) {
  // No flag or a negative count gives 0. Counts above kMaxThreads, including ones too large for
  // any integer, are clamped to kMaxThreads rather than refused.
  EXPECT_EQ(resolveThreads(Parsed({})), 0);
  EXPECT_EQ(resolveThreads(Parsed({"--threads=-3"})), 0);
  EXPECT_EQ(resolveThreads(Parsed({"--threads=4"})), 4);
  EXPECT_EQ(resolveThreads(Parsed({"--threads=1000000"})), kMaxThreads);
  EXPECT_EQ(resolveThreads(Parsed({"--threads=99999999999999999999999"})), kMaxThreads);
}

TEST(SplitList, TrimsAndDropsEmptyItems) {
  // Items are trimmed and blank ones dropped, but case and a leading dot are kept.
  EXPECT_EQ(splitList(" jpg , .PNG,,  ,mp4 "), (Strings{"jpg", ".PNG", "mp4"}));
  EXPECT_TRUE(splitList("").empty());
  EXPECT_TRUE(splitList(" , ").empty());
}

TEST(ReadPathList, SkipsBlankAndCommentLines) {
  testutil::TempDir dir;
  const std::string list = dir.Join("list.txt"), none = dir.Join("none.txt");
  // CRLF and lone trailing CRs are stripped and inner blanks kept. Lines that are blank, or that
  // start with # after leading blanks, are skipped, and a last line without a newline still
  // counts.
  WriteFile(list, "a\r\n  b c  \n\n# comment\n  # after blanks\r\r\nlast");
  WriteFile(none, "\n   \n# only\r\n");
  Result<Strings> got = readPathList(list);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value(), (Strings{"a", "b c", "last"}));
  Result<Strings> empty = readPathList(none);
  // A file with no usable path is an error, not an empty list; a missing file fails too.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), none + " 에 경로가 하나도 없다");
  EXPECT_FALSE(readPathList(dir.Join("missing")));
}

TEST(SmallHelpers, IndexAnyAndBaseName) {
  // indexAny gives the index of the first byte found in the set, or -1 when there is none.
  EXPECT_EQ(indexAny("abc\r\n", "\r\n"), 3);
  EXPECT_EQ(indexAny("abc", "\r\n"), -1);
  EXPECT_EQ(baseName("dir/sub/x.zip"), "x.zip");
  EXPECT_EQ(baseName("C:\\dir\\x.zip"), "x.zip");
  EXPECT_EQ(baseName("dir/"), "dir");
  std::string buf = "secret";
  // wipe overwrites the buffer in place and keeps its length, so six NUL bytes remain.
  wipe(buf);
  EXPECT_EQ(buf, std::string(6, '\0'));
}

}  // namespace
}  // namespace qv::qvl

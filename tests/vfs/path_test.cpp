/*
 * Table-driven tests of the path helpers for Windows and POSIX styles: Clean, Dir, IsAbs,
 * VolumeNameLen, JoinPath and longPath. Each test builds a table of inputs and expected results,
 * then checks every row, streaming the input into the failure message so a failing row can be
 * identified.
 */
#include "vfs/path.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::vfs {
namespace {

constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

// One row: a path in a given style and the exact string expected back.
struct Case {
  PathStyle style;
  std::string in;
  std::string want;
};

// Expected behaviour includes: empty input gives ".", ".." at a root stays at the root, and
// leading ".." survives in relative paths.
TEST(PathTest, Clean) {
  const Case cases[] = {
      {kWin, "", "."},
      {kWin, "C:", "C:."},
      {kWin, "C:\\", "C:\\"},
      {kWin, "C:/a//b/./c/..", "C:\\a\\b"},
      {kWin, "C:\\..\\..", "C:\\"},
      {kWin, "a\\b\\", "a\\b"},
      {kWin, "a/../../b", "..\\b"},
      {kWin, "\\\\srv\\share", "\\\\srv\\share"},
      {kWin, "//srv/share/x/../..", "\\\\srv\\share\\"},
      {kWin, "\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
      {kWin, "\\\\?\\UNC\\srv\\share\\a", "\\\\?\\UNC\\srv\\share\\a"},
      {kPosix, "", "."},
      {kPosix, "/a//b/./c/..", "/a/b"},
      {kPosix, "/../..", "/"},
      {kPosix, "a/../../b", "../b"},
      {kPosix, "a\\b/", "a\\b"},  // a backslash is an ordinary byte here
      {kPosix, "//x", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in, c.style), c.want) << c.in;
}

// Taking the parent of a file directly under a root keeps the separator, so "C:\\out.zip" gives
// "C:\\" rather than "C:".
TEST(PathTest, DirKeepsTheRoot) {
  const Case cases[] = {
      {kWin, "C:\\a\\out.zip", "C:\\a"},
      {kWin, "C:\\out.zip", "C:\\"},
      {kWin, "C:\\", "C:\\"},
      {kWin, "out.zip", "."},
      {kWin, "a/b/c", "a\\b"},
      {kWin, "\\\\srv\\share\\x", "\\\\srv\\share\\"},
      {kWin, "\\\\?\\C:\\a\\b", "\\\\?\\C:\\a"},
      {kWin, "\\\\?\\C:\\", "\\\\?\\C:\\"},
      {kPosix, "/a/out.zip", "/a"},
      {kPosix, "/x", "/"},
      {kPosix, "/", "/"},
      {kPosix, "out.zip", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(Dir(c.in, c.style), c.want) << c.in;
}

// The volume lengths count bytes, for example "\\\\srv\\share" is 2+3+1+5 = 11 and
// "\\\\?\\UNC\\srv\\share" is 4+3+1+3+1+5 = 17.
TEST(PathTest, IsAbsAndVolumes) {
  struct AbsCase {
    PathStyle style;
    std::string in;
    bool abs;
    size_t vol;
  } cases[] = {
      {kWin, "C:\\x", true, 2},
      {kWin, "c:/x", true, 2},
      {kWin, "C:x", false, 2},  // relative to the drive's current folder
      {kWin, "\\x", false, 0},  // relative to the current drive
      {kWin, "\\\\srv\\share\\x", true, 11},
      {kWin, "\\\\?\\C:\\x", true, 6},
      {kWin, "\\\\?\\UNC\\srv\\share\\x", true, 17},
      {kWin, "x", false, 0},
      {kPosix, "/x", true, 0},
      {kPosix, "x", false, 0},
      {kPosix, "C:\\x", false, 0},
  };
  for (const AbsCase& c : cases) {
    EXPECT_EQ(IsAbs(c.in, c.style), c.abs) << c.in;
    EXPECT_EQ(VolumeNameLen(c.in, c.style), c.vol) << c.in;
  }
}

// An empty side yields the other side unchanged, and no second separator follows a root.
TEST(PathTest, JoinPath) {
  EXPECT_EQ(JoinPath("C:\\a", "b/c", kWin), "C:\\a\\b\\c");
  EXPECT_EQ(JoinPath("C:\\", "b", kWin), "C:\\b");
  EXPECT_EQ(JoinPath("/a", "b", kPosix), "/a/b");
  EXPECT_EQ(JoinPath("", "b", kPosix), "b");
  EXPECT_EQ(JoinPath("a", "", kPosix), "a");
}

TEST(PathTest, LongPathPrefixesFrom260Bytes) {
  const std::string drive259 = "C:\\" + std::string(256, 'a');
  const std::string drive260 = drive259 + "b";
  const std::string unc = "\\\\srv\\share\\" + std::string(300, 'x');
  const Case cases[] = {
      {kWin, drive259, drive259},
      {kWin, drive260, "\\\\?\\" + drive260},
      {kWin, unc, "\\\\?\\UNC\\srv\\share\\" + std::string(300, 'x')},
      {kWin, "\\\\?\\" + drive260, "\\\\?\\" + drive260},  // already prefixed
      {kWin, "C:\\short", "C:\\short"},
      {kPosix, "/" + std::string(400, 'p'), "/" + std::string(400, 'p')},  // nothing to do on POSIX
  };
  // "C:\\" plus 256 bytes is 259, so drive260 is the first length that the table expects to be
  // prefixed.
  ASSERT_EQ(drive259.size(), 259u);
  // Only the first 20 bytes are printed, to keep failure messages short.
  for (const Case& c : cases) EXPECT_EQ(longPath(c.in, c.style), c.want) << c.in.substr(0, 20);
}

}  // namespace
}  // namespace qv::vfs

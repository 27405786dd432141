/*
 * Checks the free-space guard: humanBytes formatting, the margin rule EnsureSpace applies, the
 * text of the error it builds, and how FreeSpace and existingDir pick the folder to ask about.
 * Most tests pass a FaultFS whose disk-free answer is set per case, so each case fixes exactly the
 * free bytes the guard sees.
 */
#include "vfs/space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/path.h"

namespace qv::vfs {
namespace {

using testing::FaultFS;
using testing::Op;

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

TEST(SpaceTest, HumanBytes) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},  // one decimal can print 1024.0 of a unit
      {16777216, "16.0 MB"},
      {10 * kMiB, "10.0 MB"},
      {kGiB + kGiB / 2, "1.5 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {int64_t{1} << 60, "1.0 EB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EB"},
      {-5, "-5 B"},
  };
  // Each step divides by 1024 and prints one decimal, so 1048575 bytes is 1023.999 KB and rounds
  // to 1024.0 KB, and the largest int64, one byte short of 8 EiB, prints 8.0 EB; negative counts
  // stay in bytes.
  for (const Case& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

TEST(SpaceTest, MarginRule) {
  // The cases set the margin as the larger of 16 MiB and 3 % of need truncated to whole bytes: 3 %
  // of 1 GiB is 32212254.72, kept as 32212254, while 3 % of 559240533 is 16777215.99, just below
  // 16 MiB, so the fixed margin applies. A request passes only when avail reaches need plus
  // margin.
  struct Case {
    int64_t need;
    int64_t avail;
    bool ok;
    int64_t margin;  // when refused
    const char* why;
  } cases[] = {
      {0, 10 * kMiB, false, 16 * kMiB, "even nothing needs 16 MiB free"},
      {0, 16 * kMiB, true, 0, "exactly the margin"},
      {0, 16 * kMiB - 1, false, 16 * kMiB, "one byte short"},
      {100 * kMiB, 116 * kMiB, true, 0, "small needs get the fixed margin"},
      {100 * kMiB, 116 * kMiB - 1, false, 16 * kMiB, "one byte short of it"},
      {559240533, 559240533 + 16 * kMiB, true, 0, "3 % still below 16 MiB"},
      {kGiB, kGiB + 32212254, true, 0, "3 % of 1 GiB, truncated"},
      {kGiB, kGiB + 32212253, false, 32212254, "one byte short of 3 %"},
      {600000000, 618000000, true, 0, "3 % rules above about 533 MiB"},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), false,
       static_cast<int64_t>(static_cast<double>(std::numeric_limits<int64_t>::max()) * 0.03) , "the sum overflows"},
  };
  for (const Case& c : cases) {
    FaultFS fs;
    fs.SetDiskFree([&](const std::string&) -> qv::Result<int64_t> { return c.avail; });
    // For the largest need, need plus margin cannot fit in int64; that case expects a refusal
    // whose Margin is still the 3 % figure.
    Error err = EnsureSpace("/out", c.need, fs);
    EXPECT_EQ(!err, c.ok) << c.why;
    if (c.ok) continue;
    const ErrNoSpace* e = As<ErrNoSpace>(Errorf("extract: %w", err));  // found through wrapping
    ASSERT_NE(e, nullptr) << c.why;
    EXPECT_EQ(e->Path, "/out");
    EXPECT_EQ(e->Need, c.need);
    EXPECT_EQ(e->Avail, c.avail);
    EXPECT_EQ(e->Margin, c.margin) << c.why;
  }
}

TEST(SpaceTest, NoSpaceText) {
  FaultFS fs;
  fs.SetDiskFree([](const std::string&) -> qv::Result<int64_t> { return 10 * kMiB; });
  Error err = EnsureSpace("D:\\out", 0, fs);
  // The needed amount printed is need plus margin: 0 plus 16 MiB shows 16.0 MB, and 1 GiB plus its
  // 3 % margin, about 1.03 GiB, shows 1.0 GB beside an available 1.0 GB.
  EXPECT_EQ(err.Message(), "vfs: D:\\out: 디스크 공간 부족 (필요 16.0 MB, 사용 가능 10.0 MB)");
  fs.SetDiskFree([](const std::string&) -> qv::Result<int64_t> { return kGiB; });
  err = EnsureSpace("/out", kGiB, fs);
  EXPECT_EQ(err.Message(), "vfs: /out: 디스크 공간 부족 (필요 1.0 GB, 사용 가능 1.0 GB)");
}

TEST(SpaceTest, UnanswerableDriveNeverRefuses) {
  FaultFS fs;
  EXPECT_FALSE(EnsureSpace("/out", -1, fs));
  EXPECT_EQ(fs.Calls(Op::kDiskFree), 0);  // a negative need is not even asked about
  // A failed query and a negative free count both leave the answer unknown, and an unknown answer
  // lets the work go ahead.
  fs.FailAlways(Op::kDiskFree);
  EXPECT_FALSE(EnsureSpace("/out", kGiB, fs));
  fs.ClearFaults();
  fs.SetDiskFree([](const std::string&) -> qv::Result<int64_t> { return -1; });
  EXPECT_FALSE(EnsureSpace("/out", kGiB, fs));
#ifdef _WIN32
  // A drive letter that does not exist cannot be asked.
  EXPECT_FALSE(EnsureSpace("Q:\\nowhere\\x", kGiB));
#endif
}

TEST(SpaceTest, FreeSpaceAsksTheNearestExistingFolder) {
  testutil::TempDir dir;
  const std::string root = Clean(dir.Join(""));
  std::filesystem::create_directories(dir.path() / "a");
  FaultFS fs;
  std::string asked;
  fs.SetDiskFree([&](const std::string& d) -> qv::Result<int64_t> {
    asked = d;
    return 42;
  });
  // None of "not", "yet" or "there" exists, so FreeSpace walks up to the nearest existing folder
  // "a" and asks about that.
  auto n = FreeSpace(JoinPath(root, "a/not/yet/there"), fs);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 42);
  EXPECT_EQ(asked, JoinPath(root, "a"));

  auto real = FreeSpace(JoinPath(root, "x/y"));
  ASSERT_TRUE(real.ok()) << real.error().Message();
  EXPECT_GT(*real, 0);

  fs.SetDiskFree({});
  fs.FailAlways(Op::kDiskFree);
  auto failed = FreeSpace(JoinPath(root, "a"), fs);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), testing::ErrInjected));
  EXPECT_EQ(failed.error().Message(),
            "vfs: 디스크 여유 공간 조회 실패 " + Quote(JoinPath(root, "a")) + ": injected failure");
}

TEST(SpaceTest, ExistingDir) {
  testutil::TempDir dir;
  const std::string root = Clean(dir.Join(""));
  std::filesystem::create_directories(dir.path() / "d");
  { auto f = OpenFile(JoinPath(root, "d/file"), OpenMode::kCreateNew); }
  EXPECT_EQ(existingDir(Default(), JoinPath(root, "d")), JoinPath(root, "d"));
  EXPECT_EQ(existingDir(Default(), JoinPath(root, "d/file")), JoinPath(root, "d"));
  EXPECT_EQ(existingDir(Default(), JoinPath(root, "d/no/such")), JoinPath(root, "d"));
#ifndef _WIN32
  // A link to a folder is not a folder here.
  std::filesystem::create_directory_symlink(dir.path() / "d", dir.path() / "link");
  EXPECT_EQ(existingDir(Default(), JoinPath(root, "link")), root);
  EXPECT_EQ(existingDir(Default(), "/no-such-top/x"), "/");
#endif
}

}  // namespace
}  // namespace qv::vfs

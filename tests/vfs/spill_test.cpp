/*
 * Checks the spill file: a scratch file made in a chosen folder under a numbered name, written,
 * rewound and read back, then deleted on Close or destruction. FaultFS cases cover retries on a
 * name clash, a failed delete surfacing from Close, and how SpillDirFor picks the folder.
 */
#include "vfs/spill.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/path.h"

namespace qv::vfs {
namespace {

using testing::FaultFS;
using testing::Op;

// Accepts only the prefix, one or more decimal digits, then the suffix; a name with nothing
// between prefix and suffix fails because the digits are empty.
bool IsSpillName(const std::string& name) {
  const std::string prefix = "quorvelin-spill-", suffix = ".quorvelin-tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string num = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return !num.empty() && num.find_first_not_of("0123456789") == std::string::npos;
}

// Drops the folder and the one separator after it, so the path must have a folder part.
std::string BaseName(const std::string& p) { return p.substr(Dir(p).size() + 1); }

TEST(SpillTest, WriteRewindReadAndDelete) {
  testutil::TempDir dir;
  const std::string folder = Clean(dir.Join(""));
  auto s = CreateSpill(folder);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  Spill& spill = **s;
  EXPECT_EQ(Dir(spill.Path()), folder);
  EXPECT_TRUE(IsSpillName(BaseName(spill.Path()))) << spill.Path();

  ASSERT_FALSE(spill.Write(io::AsBytes("member ")).err);
  io::BytesReader more("data");
  // ReadFrom appends the reader's four bytes after "member ", and Rewind returns to the start so
  // ReadAll sees all eleven bytes.
  EXPECT_EQ(spill.ReadFrom(more).n, 4);
  ASSERT_FALSE(spill.Rewind());
  auto all = io::ReadAll(spill);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "member data");

  EXPECT_FALSE(spill.Close());
  EXPECT_FALSE(Lstat(spill.Path()).ok());
  EXPECT_FALSE(spill.Close());  // a second Close does nothing

  std::byte b[4];
  // After Close every operation returns ErrFileClosed instead of touching the deleted path.
  EXPECT_TRUE(spill.Read(b).err == ErrFileClosed);
  EXPECT_TRUE(spill.Write(io::AsBytes("x")).err == ErrFileClosed);
  EXPECT_TRUE(spill.Rewind() == ErrFileClosed);
  io::BytesReader late("x");
  EXPECT_TRUE(spill.ReadFrom(late).err == ErrFileClosed);
}

TEST(SpillTest, DestructorDeletesAndEmptyFolderIsTheTemporaryFolder) {
  std::string path;
  {
    auto s = CreateSpill("");
    ASSERT_TRUE(s.ok()) << s.error().Message();
    path = (*s)->Path();
    EXPECT_EQ(Dir(path), Clean(Default().TempDir()));
    EXPECT_TRUE(Lstat(path).ok());
  }
  EXPECT_FALSE(Lstat(path).ok());
}

TEST(SpillTest, NameClashTriesAnotherNumber) {
  testutil::TempDir dir;
  FaultFS fs;
  fs.FailNth(Op::kOpen, 1, "quorvelin-spill-", Errorf("%w", ErrExist));
  fs.FailNth(Op::kOpen, 1, "quorvelin-spill-", Errorf("%w", ErrExist));
  auto s = CreateSpill(Clean(dir.Join("")), fs);
  ASSERT_TRUE(s.ok());
  // The first open of a spill name fails as already existing; CreateSpill opens once more and
  // succeeds, two opens in all.
  EXPECT_EQ(fs.Calls(Op::kOpen), 2);

  FaultFS broken;
  broken.FailAlways(Op::kOpen);
  auto none = CreateSpill(Clean(dir.Join("")), broken);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), testing::ErrInjected));
  EXPECT_EQ(broken.Calls(Op::kOpen), 1);  // only a clash is worth another try
}

TEST(SpillTest, CloseReportsAFailedDelete) {
  testutil::TempDir dir;
  FaultFS fs;
  auto s = CreateSpill(Clean(dir.Join("")), fs);
  ASSERT_TRUE(s.ok());
  fs.FailNth(Op::kRemove, 1);
  EXPECT_TRUE(Is((*s)->Close(), testing::ErrInjected));
  EXPECT_TRUE(Lstat((*s)->Path()).ok());  // it stays on disk
  // The test removes the left-over file itself through the real file system.
  EXPECT_FALSE(Default().Remove((*s)->Path()));
}

TEST(SpillTest, SpillDirFor) {
  auto wd = Default().Getwd();
  ASSERT_TRUE(wd.ok());
  // A bare file name spills into the working folder, an empty name into the temporary folder, and
  // any other name into its own folder, relative or absolute.
  EXPECT_EQ(SpillDirFor("out.zip"), *wd);
  EXPECT_EQ(SpillDirFor(""), Default().TempDir());
#ifdef _WIN32
  EXPECT_EQ(SpillDirFor("C:\\a\\out.zip"), "C:\\a");
#else
  EXPECT_EQ(SpillDirFor("/a/out.zip"), "/a");
#endif
  EXPECT_EQ(SpillDirFor(JoinPath("rel", "out.zip")), "rel");

  FaultFS fs;  // an unreadable working folder gives the temporary folder
  fs.FailAlways(Op::kGetwd);
  EXPECT_EQ(SpillDirFor("out.zip", fs), fs.TempDir());
}

}  // namespace
}  // namespace qv::vfs

// The permission bits a TAR gets from its sources: a file system that has
// them (POSIX) gives its own; one that has none (Windows records, through
// the Windows side's conversion) leaves the writer's defaults, so another
// account can use the archive. GNU tar reads the headers back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "app/creator_internal.h"
#include "app/registered.h"
#include "app/tool_helpers.h"
#include "app/update.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "vfs/fault_fs.h"

namespace qv::app::testing {
namespace {

namespace fs = std::filesystem;
using testutil::FindTool;
using testutil::Shell;

using Modes = std::map<std::string, std::string>;

// Each member's mode as `tar -tv` prints it, by name.
Modes Listed(const std::string& archive) {
  const testutil::RunResult got = Shell("tar --numeric-owner -tvf " + Q(archive));
  EXPECT_EQ(got.exit, 0) << got.out;
  Modes out;
  std::istringstream lines(got.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t name_at = line.rfind(' ');
    out[line.substr(name_at + 1)] = line.substr(0, line.find(' '));
  }
  return out;
}

// Bits no default would give, so a header that repeats them shows they came
// from the source.
void MakeTree(const fs::path& root) {
  WriteFile(root / "plain.txt", "plain");
  WriteFile(root / "ro.txt", "read only");
  WriteFile(root / "sub" / "deep.txt", "deep");
  fs::permissions(root / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(root / "ro.txt", fs::perms::owner_read);
  fs::permissions(root / "sub" / "deep.txt", fs::perms::owner_all | fs::perms::group_read);
  fs::permissions(root / "sub", fs::perms::owner_all | fs::perms::group_exec);
  fs::permissions(root, fs::perms::owner_all);
}

struct ModeCase {
  const char* why;
  const char* ext;
  bool windows;    // the sources' records as Windows gives them
  bool keepAttrs;  // the read-only flag goes with the member
  Modes want;
};

const Modes kOwnBits = {{"tree/", "drwx------"},
                        {"tree/plain.txt", "-rw-------"},
                        {"tree/ro.txt", "-r--------"},
                        {"tree/sub/", "drwx--x---"},
                        {"tree/sub/deep.txt", "-rwxr-----"}};
const Modes kDefaults = {{"tree/", "drwxr-xr-x"},
                         {"tree/plain.txt", "-rw-r--r--"},
                         {"tree/ro.txt", "-r--r--r--"},
                         {"tree/sub/", "drwxr-xr-x"},
                         {"tree/sub/deep.txt", "-rw-r--r--"}};
Modes withoutReadOnly() {
  Modes m = kDefaults;
  m["tree/ro.txt"] = "-rw-r--r--";
  return m;
}

TEST(SourceModesTest, TarHeadersTakeRealBitsOrTheDefaults) {
  if (!FindTool("tar") || !FindTool("zstd")) GTEST_SKIP() << "tar and zstd are needed";
  EnsureBuiltins();
  const ModeCase cases[] = {
      {"POSIX bits as they are", "tar", false, true, kOwnBits},
      {"Windows records: the defaults", "tar", true, true, kDefaults},
      {"compressed with gzip", "tar.gz", true, true, kDefaults},
      {"compressed with zstd", "tar.zst", true, true, kDefaults},
      {"without attributes no read-only flag", "tar", true, false, withoutReadOnly()},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.why);
    testutil::TempDir tmp;
    MakeTree(tmp.path() / "tree");
    vfs::testing::FaultFS seam;
    if (c.windows) seam.RecordsAsWindows();
    CreateOptions o = DefaultCreateOptions();
    o.Inputs = {tmp.Join("tree")};
    o.KeepAttrs = c.keepAttrs;
    const std::string out = tmp.Join(std::string("out.") + c.ext);
    auto [res, err] = detail::createWith(Context::Background(), out, o, detail::Env{nullptr, &seam});
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Listed(out), c.want);
  }
}

// An update writes its new members as a creation would and keeps the bits
// the old members had.
TEST(SourceModesTest, UpdateGivesNewMembersTheDefaultsAndKeepsTheOld) {
  if (!FindTool("tar")) GTEST_SKIP() << "tar is needed";
  EnsureBuiltins();
  testutil::TempDir tmp;
  MakeTree(tmp.path() / "tree");
  const std::string out = tmp.Join("out.tar");
  CreateOptions o = DefaultCreateOptions();
  o.Inputs = {tmp.Join("tree")};
  ASSERT_FALSE(detail::createWith(Context::Background(), out, o, detail::Env{}).second);
  WriteFile(tmp.path() / "new.txt", "new");
  fs::permissions(tmp.path() / "new.txt", fs::perms::owner_read | fs::perms::owner_write);
  vfs::testing::FaultFS seam;
  seam.RecordsAsWindows();
  UpdateOptions u = DefaultUpdateOptions();
  u.Inputs = {tmp.Join("new.txt")};
  auto [res, err] = detail::updateWith(Context::Background(), out, u, detail::Env{nullptr, &seam});
  ASSERT_FALSE(err) << err.Message();
  Modes want = kOwnBits;
  want["new.txt"] = "-rw-r--r--";
  EXPECT_EQ(Listed(out), want);
}

}  // namespace
}  // namespace qv::app::testing

// Creation with the registered writers, checked by tools nobody here wrote:
// the archive passes their tests and extracting it with them gives back the
// input tree. A failed, cancelled or dry run leaves an existing target
// byte-identical and no temporary file. A case runs only once its format
// is registered for writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/create.h"
#include "app/creator_internal.h"
#include "app/registered.h"
#include "app/tool_helpers.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "vfs/fault_fs.h"

namespace qv::app::testing {
namespace {

namespace fs = std::filesystem;
using testutil::FindTool;
using testutil::Shell;

// Skips the test unless the format of this output name can be written and
// the tools are installed.
#define REQUIRE_WRITABLE_AND_TOOLS(out, tools)                                                          \
  do {                                                                                                  \
    EnsureBuiltins();                                                                                   \
    auto fmt = detail::resolveWriteFormat("", out, archive::GlobalRegistry());                          \
    if (!fmt.ok()) GTEST_SKIP() << "no registered writer for " << (out) << ": " << fmt.error().Message(); \
    for (const std::string& tool : tools) {                                                             \
      if (!FindTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;                              \
    }                                                                                                   \
  } while (0)

// A tree with nested and empty folders, Korean names, a read-only file, a
// larger file and fixed times.
void MakeTree(const fs::path& root) {
  // The tree has 4 files and 6 folders: the root, docs, docs/sub, docs/empty2, empty and the
  // Korean-named folder. These are the Files and Dirs counts expected later.
  WriteFile(root / "docs" / "readme.txt", "hello\n");
  // This is 300000 bytes of letters 'a' to 'g' from a fixed-seed linear congruential step, so the
  // content is the same on every run.
  std::string big(300000, '\0');
  uint32_t seed = 11;
  for (char& c : big) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>((seed >> 16) % 7 + 'a');
  }
  WriteFile(root / "docs" / "sub" / "deep.txt", big);
  WriteFile(root / "한글 폴더" / "파일.txt", "korean");
  WriteFile(root / "ro.txt", "read only");
  fs::create_directories(root / "empty");
  fs::create_directories(root / "docs" / "empty2");
  // Only read bits remain, so owner_write is absent. This is checked after extraction for tools
  // that keep modes.
  fs::permissions(root / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // touch -h sets every entry, links themselves included, to one fixed time, so times can be
  // compared exactly after extraction.
  ASSERT_EQ(Shell("cd " + Q(root.string()) + " && find . -exec touch -h -d '2021-03-04 05:06:08' {} +").exit, 0);
}

// One container format: the tools it needs, the commands that test the archive, the command that
// extracts it, and whether permission bits survive extraction.
struct ContainerCase {
  const char* ext;
  std::vector<std::string> tools;
  std::vector<std::string> checks;  // "{a}" is the archive
  std::string extract;              // "{a}" the archive, "{d}" the folder
  bool keeps_modes;                 // the tool restores permission bits
};

// Each placeholder is replaced by its argument quoted with Q. d defaults to empty for check
// commands that take no folder.
std::string Fill(std::string cmd, const std::string& a, const std::string& d = "") {
  for (size_t at; (at = cmd.find("{a}")) != std::string::npos;) cmd.replace(at, 3, Q(a));
  for (size_t at; (at = cmd.find("{d}")) != std::string::npos;) cmd.replace(at, 3, Q(d));
  return cmd;
}

// zip has keeps_modes false, so the read-only bit of ro.txt is checked only for the tar variants.
const ContainerCase kContainers[] = {
    {"zip", {"unzip", "7zz"}, {"unzip -t {a}", "7zz t {a}"}, "unzip -q {a} -d {d}", false},
    {"tar", {"tar", "bsdtar"}, {"tar -tvf {a}", "bsdtar -tvf {a}"}, "tar -xf {a} -C {d}", true},
    {"tar.gz", {"tar", "bsdtar", "gzip"}, {"gzip -t {a}", "tar -tzvf {a}", "bsdtar -tvf {a}"}, "tar -xzf {a} -C {d}",
     true},
    {"tar.zst", {"tar", "bsdtar", "zstd"}, {"zstd -t {a}", "bsdtar -tvf {a}"}, "tar --zstd -xf {a} -C {d}", true},
};

class CreateToolsTest : public ::testing::TestWithParam<ContainerCase> {};

// Create runs with default options, so the read-back test runs and Tested must be set. Every check
// command must exit 0, and the extracted tree must match the input under diff -r.
TEST_P(CreateToolsTest, ToolsAcceptTheArchiveAndGiveBackTheTree) {
  const ContainerCase& c = GetParam();
  testutil::TempDir tmp;
  const std::string out = tmp.Join(std::string("out.") + c.ext);
  // The test skips rather than fails when the format has no writer or a tool is missing.
  REQUIRE_WRITABLE_AND_TOOLS(out, c.tools);
  const fs::path tree = tmp.path() / "tree";
  MakeTree(tree);
  CreateOptions o = DefaultCreateOptions();
  o.Inputs = {tree.string()};
  auto [res, err] = Create(Context::Background(), out, o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(res.Tested);
  EXPECT_EQ(res.Files, 4);
  EXPECT_EQ(res.Dirs, 6);
  // Failed plus Skipped being 0 means every entry went in.
  EXPECT_EQ(res.Failed + res.Skipped, 0);
  for (const std::string& check : c.checks) {
    const testutil::RunResult got = Shell(Fill(check, out));
    EXPECT_EQ(got.exit, 0) << check << "\n" << got.out;
  }
  const fs::path dest = tmp.path() / "x";
  fs::create_directories(dest);
  const testutil::RunResult x = Shell(Fill(c.extract, out, dest.string()));
  ASSERT_EQ(x.exit, 0) << x.out;
  // Extraction lands under dest/tree because entry paths start at the input folder's own name.
  const testutil::RunResult diff = Shell("diff -r " + Q(tree.string()) + " " + Q((dest / "tree").string()));
  EXPECT_EQ(diff.exit, 0) << diff.out;
  EXPECT_TRUE(fs::is_directory(dest / "tree" / "empty"));
  EXPECT_TRUE(fs::is_directory(dest / "tree" / "docs" / "empty2"));
  // File times are compared exactly, including the Korean-named file.
  for (const char* rel : {"docs/readme.txt", "한글 폴더/파일.txt", "ro.txt"}) {
    EXPECT_EQ(fs::last_write_time(tree / rel), fs::last_write_time(dest / "tree" / rel)) << rel;
  }
  if (c.keeps_modes) {
    EXPECT_EQ(fs::status(dest / "tree" / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

// The target is first filled with placeholder bytes and hashed. Each of the abort, cancel and
// dry-run passes must leave the hash unchanged and leave no temporary file in tmp.
TEST_P(CreateToolsTest, FailedCancelledAndDryRunsLeaveTheTargetAlone) {
  const ContainerCase& c = GetParam();
  testutil::TempDir tmp;
  const std::string out = tmp.Join(std::string("out.") + c.ext);
  // sha256sum is the only tool required here, since nothing is extracted.
  REQUIRE_WRITABLE_AND_TOOLS(out, std::vector<std::string>{"sha256sum"});
  const fs::path tree = tmp.path() / "tree";
  MakeTree(tree);
  WriteFile(out, "an archive from before");
  const std::string before = Sha256(out);
  enum class How { kAbort, kCancel, kDryRun };
  for (How how : {How::kAbort, How::kCancel, How::kDryRun}) {
    // The trace shows the How as its number: 0 for abort, 1 for cancel, 2 for dry run.
    SCOPED_TRACE(static_cast<int>(how));
    vfs::testing::FaultFS faults;
    faults.FailAlways(vfs::testing::Op::kOpen, "deep.txt");
    CancelScope scope(Context::Background());
    CreateOptions o = DefaultCreateOptions();
    o.Inputs = {tree.string()};
    o.Overwrite = true;
    o.OnError = archive::ErrorAction::kAbort;
    o.DryRun = how == How::kDryRun;
    if (how == How::kCancel) {
      o.OnEntry = [&scope](const EntryEvent&) { scope.Cancel(); };
    }
    // Only the abort pass gets the fault file system, where opening deep.txt fails. The other two
    // passes use the real file system.
    auto [res, err] = detail::createWith(scope.Ctx(), out, o,
                                         detail::Env{nullptr, how == How::kAbort ? &faults : nullptr});
    // Only the dry run ends without an error. Even with Overwrite on, it must leave the target as
    // it was.
    EXPECT_EQ(static_cast<bool>(err), how != How::kDryRun) << err.Message();
    EXPECT_EQ(res.Canceled, how == How::kCancel);
    EXPECT_EQ(Sha256(out), before);
    EXPECT_FALSE(HasTemp(tmp.path()));
  }
}

// Dots become underscores in the suite names, since test names allow only letters, digits and "_";
// for example, tar.gz becomes tar_gz.
INSTANTIATE_TEST_SUITE_P(Formats, CreateToolsTest, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<ContainerCase>& p) {
                           std::string name = p.param.ext;
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

// Single compressed streams hold one file.
struct StreamCase {
  const char* ext;
  const char* tool;
  const char* check;
  const char* unpack;
};

class CreateToolsStream : public ::testing::TestWithParam<StreamCase> {};

// The output is named data.txt.<ext> and holds just the file's content. Decompressing it to
// standard output must give back exactly 100000 'q' bytes.
TEST_P(CreateToolsStream, StreamOfOneFile) {
  const StreamCase& c = GetParam();
  testutil::TempDir tmp;
  const std::string out = tmp.Join(std::string("data.txt.") + c.ext);
  REQUIRE_WRITABLE_AND_TOOLS(out, std::vector<std::string>{c.tool});
  const std::string data(100000, 'q');
  WriteFile(tmp.path() / "data.txt", data);
  CreateOptions o = DefaultCreateOptions();
  o.Inputs = {tmp.Join("data.txt")};
  auto [res, err] = Create(Context::Background(), out, o);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(res.Tested);
  EXPECT_EQ(res.Files, 1);
  const testutil::RunResult check = Shell(Fill(c.check, out));
  EXPECT_EQ(check.exit, 0) << check.out;
  const testutil::RunResult got = Shell(Fill(c.unpack, out));
  EXPECT_EQ(got.exit, 0);
  // Comparing with == inside EXPECT_TRUE avoids printing 100000 bytes on a mismatch; only the
  // unpacked size is reported.
  EXPECT_TRUE(got.out == data) << "unpacked " << got.out.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Streams, CreateToolsStream,
                         ::testing::Values(StreamCase{"gz", "gzip", "gzip -t {a}", "gzip -dc {a}"},
                                           StreamCase{"zst", "zstd", "zstd -t {a}", "zstd -dc {a}"}),
                         [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.ext); });

}  // namespace
}  // namespace qv::app::testing

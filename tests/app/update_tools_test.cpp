// Update and delete with the registered formats, on archives made by other
// tools and checked by them. A case runs only once its format is registered
// for writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/creator_internal.h"
#include "app/registered.h"
#include "app/tool_helpers.h"
#include "app/update.h"
#include "archive/errors.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::app::testing {
namespace {

namespace fs = std::filesystem;
using testutil::FindTool;
using testutil::Shell;

std::string Fill(std::string cmd, const std::string& a, const std::string& src = "", const std::string& m = "") {
  for (size_t at; (at = cmd.find("{a}")) != std::string::npos;) cmd.replace(at, 3, Q(a));
  for (size_t at; (at = cmd.find("{src}")) != std::string::npos;) cmd.replace(at, 5, Q(src));
  for (size_t at; (at = cmd.find("{m}")) != std::string::npos;) cmd.replace(at, 3, Q(m));
  return cmd;
}

struct ToolCase {
  const char* ext;
  std::vector<std::string> tools;
  const char* make;  // run in {src}
  const char* list;  // one member a line
  const char* cat;   // one member's data to standard output
  const char* name = nullptr;  // the case's name when ext alone does not tell
};

const ToolCase kCases[] = {
    {"zip", {"zip", "zipinfo", "unzip"}, "cd {src} && zip -qr {a} docs readme.txt", "zipinfo -1 {a}",
     "unzip -p {a} {m}"},
    // Read through ZIP64 end records, which the reader reports as "zip64".
    {"zip", {"zip", "zipinfo", "unzip"}, "cd {src} && zip -qr -fz {a} docs readme.txt", "zipinfo -1 {a}",
     "unzip -p {a} {m}", "zip64"},
    {"tar", {"tar"}, "tar -cf {a} -C {src} docs readme.txt", "tar -tf {a}", "tar -xOf {a} {m}"},
    {"tar.gz", {"tar", "gzip"}, "tar -czf {a} -C {src} docs readme.txt", "tar -tzf {a}", "tar -xzOf {a} {m}"},
};

class UpdateToolsTest : public ::testing::TestWithParam<ToolCase> {
 protected:
  // The members as the tool lists them, folders without their "/".
  std::set<std::string> List(const std::string& archive) {
    const testutil::RunResult got = Shell(Fill(GetParam().list, archive));
    EXPECT_EQ(got.exit, 0) << got.out;
    std::set<std::string> out;
    std::istringstream lines(got.out);
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == '/') line.pop_back();
      if (!line.empty()) out.insert(line);
    }
    return out;
  }
  std::string Cat(const std::string& archive, const std::string& member) {
    return Shell(Fill(GetParam().cat, archive, "", member)).out;
  }
  UpdateOptions Opts(std::vector<std::string> inputs) {
    UpdateOptions o = DefaultUpdateOptions();
    o.Inputs = std::move(inputs);
    return o;
  }
};

TEST_P(UpdateToolsTest, AddReplaceAndDeleteOnAnArchiveMadeByAnotherTool) {
  const ToolCase& c = GetParam();
  testutil::TempDir tmp;
  const std::string archive = tmp.Join(std::string("made.") + c.ext);
  EnsureBuiltins();
  if (auto fmt = detail::resolveWriteFormat("", archive, archive::GlobalRegistry()); !fmt.ok()) {
    GTEST_SKIP() << "no registered writer for ." << c.ext << ": " << fmt.error().Message();
  }
  for (const std::string& tool : c.tools) {
    if (!FindTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;
  }
  const fs::path src = tmp.path() / "src";
  WriteFile(src / "docs" / "a.txt", "old a");
  WriteFile(src / "docs" / "b.txt", "old b");
  WriteFile(src / "readme.txt", "readme");
  ASSERT_EQ(Shell(Fill(c.make, archive, src.string())).exit, 0);
  ASSERT_EQ(List(archive), (std::set<std::string>{"docs", "docs/a.txt", "docs/b.txt", "readme.txt"}));

  const fs::path fresh = tmp.path() / "fresh";
  WriteFile(fresh / "new.txt", "new file");
  WriteFile(fresh / "docs" / "a.txt", "new a");
  {
    SCOPED_TRACE("add");
    auto [res, err] = Update(Context::Background(), archive, Opts({(fresh / "new.txt").string()}));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(res.Tested);
    EXPECT_EQ(res.Added, 1);
    EXPECT_EQ(res.Kept, 4);
    EXPECT_EQ(List(archive), (std::set<std::string>{"docs", "docs/a.txt", "docs/b.txt", "new.txt", "readme.txt"}));
    EXPECT_EQ(Cat(archive, "new.txt"), "new file");
  }
  {
    SCOPED_TRACE("replace a folder");
    auto [res, err] = Update(Context::Background(), archive, Opts({(fresh / "docs").string()}));
    ASSERT_FALSE(err) << err.Message();
    // The folder entry and docs/a.txt; docs/b.txt, which the folder no
    // longer holds, stays.
    EXPECT_EQ(res.Replaced, 2);
    EXPECT_EQ(List(archive), (std::set<std::string>{"docs", "docs/a.txt", "docs/b.txt", "new.txt", "readme.txt"}));
    EXPECT_EQ(Cat(archive, "docs/a.txt"), "new a");
    EXPECT_EQ(Cat(archive, "docs/b.txt"), "old b");
  }
  {
    SCOPED_TRACE("delete");
    UpdateOptions o = Opts({});
    o.Remove = {"readme.txt"};
    auto [res, err] = Update(Context::Background(), archive, o);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Removed, 1);
    EXPECT_EQ(List(archive), (std::set<std::string>{"docs", "docs/a.txt", "docs/b.txt", "new.txt"}));
  }
  {
    SCOPED_TRACE("cancelled");
    const std::string before = Sha256(archive);
    CancelScope scope(Context::Background());
    UpdateOptions o = Opts({(fresh / "new.txt").string()});
    o.OnEntry = [&scope](const EntryEvent&) { scope.Cancel(); };
    auto [res, err] = Update(scope.Ctx(), archive, o);
    EXPECT_TRUE(err);
    EXPECT_TRUE(res.Canceled);
    EXPECT_EQ(Sha256(archive), before);
    EXPECT_FALSE(HasTemp(tmp.path()));
  }
  EXPECT_FALSE(HasTemp(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Formats, UpdateToolsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ToolCase>& p) {
                           std::string name = p.param.name != nullptr ? p.param.name : p.param.ext;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST(UpdateTools, SevenZipArchiveIsRefusedAndLeftUntouched) {
  EnsureBuiltins();
  const std::optional<archive::Format> f = archive::GlobalRegistry().LookupFormat("7z");
  if (!f) GTEST_SKIP() << "format 7z is not registered";
  if (!FindTool("7zz")) GTEST_SKIP() << "tool not installed: 7zz";
  testutil::TempDir tmp;
  WriteFile(tmp.path() / "a.txt", "a");
  WriteFile(tmp.path() / "b.txt", "b");
  const std::string archive = tmp.Join("made.7z");
  ASSERT_EQ(Shell("cd " + Q(tmp.path().string()) + " && 7zz a -bd " + Q(archive) + " a.txt").exit, 0);
  const std::string before = Sha256(archive);
  UpdateOptions o = DefaultUpdateOptions();
  o.Inputs = {tmp.Join("b.txt")};
  auto [res, err] = Update(Context::Background(), archive, o);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, archive::ErrNotSupported));
  EXPECT_EQ(err.Message(),
            Sprintf("archive: 지원하지 않는 동작: 7z %s — 갱신은 아카이브를 다시 쓰는 방식이라 만들 수 있는 포맷에서만 된다 "
                    "(쓸 수 있는 포맷: %s)",
                    detail::writeNote(*f), detail::writableList(archive::GlobalRegistry())));
  EXPECT_EQ(Sha256(archive), before);
  EXPECT_FALSE(HasTemp(tmp.path()));
}

// An update of a tar, plain or gzipped, that adds new.txt or deletes "a".
struct TarUpdateCase {
  const char* name;
  const char* compress;  // run on the tar before the update, "" for none
  bool remove;           // delete a member instead of adding a file
};
constexpr TarUpdateCase kTarUpdateCases[] = {
    {"tar", "", false}, {"tar", "", true}, {"tar.gz", "gzip -n", false}, {"tar.gz", "gzip -n", true}};

UpdateOptions AddOrDelete(const TarUpdateCase& c, const testutil::TempDir& tmp) {
  UpdateOptions o = DefaultUpdateOptions();
  if (c.remove) {
    o.RemoveExact = {"a"};
  } else {
    WriteFile(tmp.path() / "new.txt", "n");
    o.Inputs = {tmp.Join("new.txt")};
  }
  return o;
}

// A damaged tar lists only the members before the damage: rewriting it to
// add or delete would silently drop everything after it, so the update is
// refused as damaged and the file stays as it was.
TEST(UpdateTools, DamagedTarIsRefusedAndLeftUntouched) {
  EnsureBuiltins();
  if (!FindTool("tar") || !FindTool("gzip")) GTEST_SKIP() << "tool not installed: tar or gzip";
  for (const TarUpdateCase& c : kTarUpdateCases) {
    SCOPED_TRACE(std::string(c.name) + (c.remove ? ", delete" : ", add"));
    testutil::TempDir tmp;
    for (const char* m : {"a", "b", "c", "d", "e"}) WriteFile(tmp.path() / "src" / m, std::string(100, *m));
    const std::string plain = tmp.Join("made.tar");
    ASSERT_EQ(Shell("tar -cf " + Q(plain) + " -C " + Q(tmp.Join("src")) + " a b c d e").exit, 0);
    // Every member fits one block, so the third header starts at 2048; its
    // checksum field is 148 bytes in.
    {
      std::fstream f(plain, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(2048 + 148);
      const char byte = char(f.get() ^ 0x01);
      f.seekp(2048 + 148);
      f.put(byte);
    }
    std::string archive = plain;
    if (*c.compress != '\0') {
      ASSERT_EQ(Shell(std::string(c.compress) + " " + Q(plain)).exit, 0);
      archive = plain + ".gz";
    }
    const std::string before = Sha256(archive);
    auto [res, err] = Update(Context::Background(), archive, AddOrDelete(c, tmp));
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, archive::ErrCorrupt)) << err.Message();
    EXPECT_NE(err.Message().find("갱신하지 않는다"), std::string::npos) << err.Message();
    EXPECT_EQ(Sha256(archive), before);
    EXPECT_FALSE(HasTemp(tmp.path()));
  }
}

// Two tars run together (as `cat` joins them): the archive ends at the
// first one's end marker, and the second's headers after it are no
// members. A rewrite would drop them without a word, so an update (adding
// or deleting, plain or compressed) is refused before anything is written,
// naming where they stand, the archive untouched.
TEST(UpdateTools, HeadersAfterTheEndRefuseAnUpdate) {
  EnsureBuiltins();
  if (!FindTool("tar") || !FindTool("gzip")) GTEST_SKIP() << "tool not installed: tar or gzip";
  for (const TarUpdateCase& c : kTarUpdateCases) {
    SCOPED_TRACE(std::string(c.name) + (c.remove ? ", delete" : ", add"));
    testutil::TempDir tmp;
    for (const char* m : {"a", "b", "c", "d"}) WriteFile(tmp.path() / "src" / m, std::string(700, *m));
    const std::string src = Q(tmp.Join("src"));
    const std::string plain = tmp.Join("joined.tar");
    ASSERT_EQ(Shell("tar -cf " + Q(tmp.Join("1.tar")) + " -C " + src + " a b && tar -cf " + Q(tmp.Join("2.tar")) +
                    " -C " + src + " c d && cat " + Q(tmp.Join("1.tar")) + " " + Q(tmp.Join("2.tar")) + " > " +
                    Q(plain))
                  .exit,
              0);
    std::string archive = plain;
    if (*c.compress != '\0') {
      ASSERT_EQ(Shell(std::string(c.compress) + " " + Q(plain)).exit, 0);
      archive = plain + ".gz";
    }
    const std::string before = Sha256(archive);
    auto [res, err] = Update(Context::Background(), archive, AddOrDelete(c, tmp));
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, archive::ErrNotSupported)) << err.Message();
    // a and b take 3072 bytes, the end marker follows; GNU tar pads the
    // first tar to 10240, where c's header stands.
    EXPECT_NE(err.Message().find("3072 바이트 위치의 끝 표시 뒤 10240 바이트 위치에 tar 헤더가 있다"), std::string::npos)
        << err.Message();
    EXPECT_EQ(Sha256(archive), before);
    EXPECT_FALSE(HasTemp(tmp.path()));
  }
}

}  // namespace
}  // namespace qv::app::testing

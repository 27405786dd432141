// The engine's runs over the fault-injecting file system: every file call of
// a run, the archive's own files included, goes through the run's
// FileSystem, so a failing volume or zone mark shows what the run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "app/create.h"
#include "app/extract_internal.h"
#include "app/registered.h"
#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/tree_snapshot.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using vfs::testing::FaultFS;
using vfs::testing::Op;

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Seconds since 1970 of a file's modification time.
int64_t MTime(const fs::path& p) { return vfs::Default().Stat(p.string()).value().ModTime.Unix(); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A ZIP of `files` (name, content) at `out`, made from files dated long ago.
void MakeZip(const testutil::TempDir& tmp, const fs::path& out,
             const std::vector<std::pair<std::string, std::string>>& files) {
  testing::EnsureBuiltins();
  const fs::path src = tmp.path() / "src";
  std::vector<std::string> inputs;
  for (const auto& [name, data] : files) {
    WriteFile(src / name, data);
    fs::last_write_time(src / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    inputs.push_back((src / name).string());
  }
  CreateOptions o = DefaultCreateOptions();
  o.Inputs = inputs;
  auto [res, err] = Create(Context::Background(), out.string(), o);
  ASSERT_FALSE(err) << err.Message();
}

ExtractOptions Here(const fs::path& dest) {
  ExtractOptions o = DefaultExtractOptions();
  o.Dest = dest.string();
  o.Layout = Layout::kHere;
  return o;
}

// The set x.zip.001 .. x.zip.003 cut from one ZIP; the second piece fails to
// open after the first one was opened, for extraction and for test alike.
TEST(EngineFaultsTest, VolumeThatFailsToOpenMidSet) {
  testutil::TempDir tmp;
  const fs::path whole = tmp.path() / "whole.zip";
  MakeZip(tmp, whole, {{"a.txt", std::string(3000, 'a')}, {"b.txt", std::string(3000, 'b')}});
  const std::string bytes = ReadFile(whole);
  const size_t third = bytes.size() / 3;
  const fs::path set = tmp.path() / "set";
  WriteFile(set / "x.zip.001", bytes.substr(0, third));
  WriteFile(set / "x.zip.002", bytes.substr(third, third));
  WriteFile(set / "x.zip.003", bytes.substr(2 * third));
  const std::string first = (set / "x.zip.001").string();

  for (bool test : {false, true}) {
    SCOPED_TRACE(test ? "test" : "extract");
    FaultFS faults;
    faults.FailAlways(Op::kOpen, "x.zip.002");
    const detail::Env env{.FS = &faults};
    const fs::path dest = tmp.path() / (test ? "t" : "x");
    fs::create_directories(dest);
    Error err;
    if (test) {
      err = detail::verifyPathWith(Context::Background(), first, VerifyOptions{}, env).second;
    } else {
      err = detail::extractPathWith(Context::Background(), first, Here(dest), env).second;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, vfs::testing::ErrInjected)) << err.Message();
    // The set was found piece by piece through the same file system, and
    // the first piece was opened before the second failed.
    EXPECT_GE(faults.Calls(Op::kStat), 4);
    EXPECT_EQ(faults.Calls(Op::kOpen), 2);
    EXPECT_TRUE(fs::is_empty(dest));
  }
}

TEST(EngineFaultsTest, ZoneMarkThatFailsToWrite) {
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
  struct Case {
    const char* name;
    bool fails;
  };
  for (const Case& c : {Case{"mark written", false}, Case{"mark fails", true}}) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    const fs::path archive = tmp.path() / "in.zip";
    MakeZip(tmp, archive, {{"run.exe", "MZ program"}, {"note.txt", "plain"}});
    FaultFS faults;
    faults.SetZone([&](const std::string& path) -> qv::Result<std::string> {
      return path == archive.string() ? zone : std::string();
    });
    if (c.fails) faults.FailAlways(Op::kWriteZone);
    const fs::path dest = tmp.path() / "out";
    auto [res, err] =
        detail::extractPathWith(Context::Background(), archive.string(), Here(dest), detail::Env{.FS = &faults});
    // A mark that cannot be written costs the file nothing: it is written,
    // committed and given its time like any other.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(res.Files, 2);
    EXPECT_FALSE(res.Partial());
    EXPECT_EQ(faults.Calls(Op::kReadZone), 1);
    EXPECT_EQ(faults.Calls(Op::kWriteZone), 1);  // only the program gets the mark
    EXPECT_EQ(ReadFile(dest / "run.exe"), "MZ program");
    EXPECT_EQ(ReadFile(dest / "note.txt"), "plain");
    EXPECT_LE(std::abs(MTime(dest / "run.exe") - MTime(tmp.path() / "src" / "run.exe")), 2);
  }
}

}  // namespace
}  // namespace qv::app

// The engine's runs over the fault-injecting file system: every file call of
// a run, the archive's own files included, goes through the run's
// FileSystem, so a failing volume or zone mark shows what the run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "app/create.h"
#include "app/creator_internal.h"
#include "app/update.h"
#include "archive/errors.h"
#include "app/extract_internal.h"
#include "app/registered.h"
#include "base/format.h"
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

// What the system answers a write to a full disk.
Error DiskFull(const std::string& path) {
#ifdef _WIN32
  return NewSysError("write", path, 112);  // ERROR_DISK_FULL
#else
  return NewSysError("write", path, ENOSPC);
#endif
}

// Hex digits in random order: deflate halves them, so a member of this is
// too large for the writer's memory slot even when compressed.
std::string HexNoise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '0');
  for (char& c : out) c = "0123456789abcdef"[gen() % 16];
  return out;
}

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A full disk while the new archive or one of its spill files is written is
// the run's failure, never a member's: nothing is published, an update leaves
// the old archive byte for byte, and no temporary or spill file is left.
TEST(EngineFaultsTest, FullDiskFailsTheRunAndLeavesTheOriginal) {
  enum class Run { kCreate, kAdd, kDelete };
  const struct {
    Run run;
    const char* ext;
    const char* fails;  // a piece of the failing file's name
  } cases[] = {
      // A delete compresses nothing (kept members are copied as stored), so
      // only creating and adding fill spill files.
      {Run::kCreate, "zip", "quorvelin-spill-"}, {Run::kAdd, "zip", "quorvelin-spill-"},
      {Run::kCreate, "zip", ".quorvelin-tmp-"},
      {Run::kAdd, "zip", ".quorvelin-tmp-"},     {Run::kDelete, "zip", ".quorvelin-tmp-"},
      {Run::kCreate, "tar", ".quorvelin-tmp-"},  {Run::kAdd, "tar", ".quorvelin-tmp-"},
      {Run::kDelete, "tar", ".quorvelin-tmp-"},  {Run::kCreate, "tar.gz", ".quorvelin-tmp-"},
      {Run::kAdd, "tar.gz", ".quorvelin-tmp-"},  {Run::kDelete, "tar.gz", ".quorvelin-tmp-"},
  };
  testing::EnsureBuiltins();
  for (const auto& c : cases) {
    const char* verb = c.run == Run::kCreate ? "c" : c.run == Run::kAdd ? "a" : "d";
    SCOPED_TRACE(std::string(verb) + " " + c.ext + ", failing " + c.fails);
    testutil::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    // Built with format, not "g" + to_string(i): GCC 12 at -O3 warns falsely on that.
    const auto member = [&src](int i) { return src / Sprintf("g%d.bin", i); };
    for (int i = 1; i <= 3; ++i) WriteFile(member(i), HexNoise(2 << 20, i));
    WriteFile(src / "add.txt", HexNoise(2 << 20, 4));
    const fs::path out_dir = tmp.path() / "out";
    fs::create_directories(out_dir);
    const fs::path archive = out_dir / (std::string("orig.") + c.ext);

    CreateOptions co = DefaultCreateOptions();
    co.Test = false;
    co.Threads = 2;
    co.MemoryBudget = 1;  // the smallest slots: large members go to spill files
    co.OnError = archive::ErrorAction::kSkip;
    for (int i = 1; i <= 3; ++i) co.Inputs.push_back(member(i).string());
    std::string before;
    if (c.run != Run::kCreate) {
      auto [made, err] = Create(Context::Background(), archive.string(), co);
      ASSERT_FALSE(err) << err.Message();
      before = ReadFile(archive);
    }

    FaultFS faults;
    faults.FailAlways(Op::kWrite, c.fails, DiskFull(c.fails));
    const detail::Env env{.FS = &faults};
    Error err;
    int failed = 0;
    if (c.run == Run::kCreate) {
      auto [res, e] = detail::createWith(Context::Background(), archive.string(), co, env);
      err = e;
      failed = res.Failed;
    } else {
      UpdateOptions uo = DefaultUpdateOptions();
      static_cast<CreateOptions&>(uo) = co;
      uo.Inputs.clear();
      if (c.run == Run::kAdd) {
        uo.Inputs = {(src / "add.txt").string()};
      } else {
        uo.Remove = {"g2.bin"};
      }
      auto [res, e] = detail::updateWith(Context::Background(), archive.string(), uo, env);
      err = e;
      failed = res.Failed;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, ErrDiskFull)) << err.Message();
    EXPECT_TRUE(Is(err, archive::ErrOutputFailed) || As<archive::ErrEntry>(err) == nullptr) << err.Message();
    EXPECT_EQ(failed, 0) << "no member is to blame";
    EXPECT_GT(faults.Calls(Op::kWrite), 0);
    if (c.run == Run::kCreate) {
      EXPECT_TRUE(NamesIn(out_dir).empty());
    } else {
      EXPECT_EQ(NamesIn(out_dir), std::set<std::string>{archive.filename().string()});
      EXPECT_TRUE(ReadFile(archive) == before) << "the original changed";
    }
  }
}

// A kept member that cannot be read fails the update whatever the policy:
// committing without it would lose it. (Its compressed bytes are copied as
// stored, never decoded: a damaged local header is what cannot be read.)
TEST(EngineFaultsTest, KeptMemberThatCannotBeReadFailsTheUpdate) {
  testutil::TempDir tmp;
  const fs::path archive = tmp.path() / "orig.zip";
  MakeZip(tmp, archive, {{"bad.txt", HexNoise(20000, 7)}, {"good.txt", "fine"}});
  std::string bytes = ReadFile(archive);
  bytes[0] = static_cast<char>(bytes[0] ^ 0x55);  // the first member's local header
  { std::ofstream(archive, std::ios::binary) << bytes; }
  WriteFile(tmp.path() / "add.txt", "added");

  for (const auto policy : {archive::ErrorAction::kSkip, archive::ErrorAction::kAbort}) {
    SCOPED_TRACE(archive::ToString(policy));
    UpdateOptions uo = DefaultUpdateOptions();
    uo.Test = false;
    uo.OnError = policy;
    uo.Inputs = {(tmp.path() / "add.txt").string()};
    auto [res, err] = Update(Context::Background(), archive.string(), uo);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("bad.txt"), std::string::npos) << err.Message();
    EXPECT_TRUE(ReadFile(archive) == bytes) << "the original changed";
    EXPECT_EQ(NamesIn(tmp.path()), (std::set<std::string>{"add.txt", "orig.zip", "src"}));
  }
}

}  // namespace
}  // namespace qv::app

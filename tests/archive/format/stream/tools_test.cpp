// Single streams made by the usual command-line compressors, opened through
// detection, listed with their name and size rules and read back exactly;
// and our gzip and zstd output checked by those tools. Each test skips
// when a tool is missing, as under Wine.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/detect.h"
#include "archive/format/tar/tar_test_util.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "vfs/file.h"

namespace qv::archive::stream {
namespace {

namespace fs = std::filesystem;
using archive::testing::NoiseBytes;
using archive::testing::ReadFileBytes;
using archive::testing::WriteFileBytes;
using tar::testing::EnsureRegistered;
using tar::testing::List;
using tar::testing::ReadMember;

// Each test gets a fresh temporary directory holding report.txt (noise followed by 30000 'r'
// bytes) and second.txt, and every tool command runs in that directory through a shell.
class StreamTools : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureRegistered();
    report = NoiseBytes(50000, 3) + std::string(30000, 'r');
    WriteFileBytes(dir.Join("report.txt"), report);
    WriteFileBytes(dir.Join("second.txt"), "second member\n");
  }
  // HaveTools is given `missing`, and the skip messages print it, so a skipped test names the
  // tools it did not find.
  bool Have(std::initializer_list<const char*> tools) { return testutil::HaveTools(tools, missing); }
  // ASSERT inside this void helper only returns from Run, so a failed command still lets the
  // calling test go on to its next lines.
  void Run(const std::string& command) {
    const testutil::RunResult res = testutil::ShellIn(dir.path().string(), command);
    ASSERT_EQ(res.exit, 0) << command << "\n" << res.out;
  }

  testutil::TempDir dir;
  std::string report;
  std::string missing;
};

TEST_F(StreamTools, EveryCompressor) {
  if (!Have({"gzip", "zstd", "xz", "lz4", "bzip2", "brotli"})) GTEST_SKIP() << missing << " not found";
  // Fixes the file's time so the timed cases can compare the time stored in the header with the
  // file's own stat time.
  Run("touch -d '2020-01-02 03:04:05' report.txt");
  const int64_t n = static_cast<int64_t>(report.size());
  struct Case {
    std::string make, file, format, name;
    // -1 where the stream declares no size. For cat.gz the size is the last member's ISIZE, 14
    // bytes of "second member\n", while the data read back is both members.
    int64_t size;
    std::string data;
    // Only the cases that let gzip store its name and time (the default or -N) set this; -n and
    // piped input leave no time to check.
    bool timed;  // the header carries the file's time
  } cases[] = {
      {"gzip -k -N report.txt && mv report.txt.gz renamed.gz", "renamed.gz", "gzip", "report.txt", n, report, true},
      {"gzip -n -c report.txt > r.txt.gz", "r.txt.gz", "gzip", "r.txt", n, report, false},
      {"cat report.txt | gzip > piped.gz", "piped.gz", "gzip", "piped", n, report, false},
      {"gzip -c report.txt > cat.gz && gzip -c second.txt >> cat.gz", "cat.gz", "gzip", "report.txt", 14,
       report + "second member\n", true},
      {"zstd -q report.txt -o report.txt.zst", "report.txt.zst", "zstd", "report.txt", n, report, false},
      {"zstd -q --no-content-size report.txt -o nc.zst", "nc.zst", "zstd", "nc", -1, report, false},
      {"cat report.txt | zstd -q > in.zst", "in.zst", "zstd", "in", -1, report, false},
      {"xz -k report.txt", "report.txt.xz", "xz", "report.txt", static_cast<int64_t>(report.size()), report, false},
      {"lz4 -q report.txt report.txt.lz4", "report.txt.lz4", "lz4", "report.txt", -1, report, false},
      {"lz4 -q -l report.txt legacy.lz4", "legacy.lz4", "lz4", "legacy", -1, report, false},
      {"lz4 -q -l -c report.txt > cat.lz4 && lz4 -q -l -c second.txt >> cat.lz4", "cat.lz4", "lz4", "cat", -1,
       report + "second member\n", false},
      {"bzip2 -k report.txt", "report.txt.bz2", "bzip2", "report.txt", -1, report, false},
      {"brotli -k report.txt", "report.txt.br", "brotli", "report.txt", -1, report, false},
  };
  // Each case builds its file with the real tool, then opens it by path, so detection, not the
  // test, picks the format.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Run(c.make);
    Result<ReaderPtr> r = OpenPath(Context::Background(), dir.Join(c.file), {});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ((*r)->Format().Name, c.format);
    const std::vector<Entry> es = List(**r);
    ASSERT_EQ(es.size(), 1u);
    // A stored gzip name wins ("renamed.gz" gives report.txt); otherwise the archive name loses
    // its extension ("piped.gz" gives piped).
    EXPECT_EQ(es[0].Path, c.name);
    EXPECT_EQ(es[0].Size, c.size);
    EXPECT_EQ(es[0].CompSize, static_cast<int64_t>(fs::file_size(fs::u8path(dir.Join(c.file)))));
    if (c.timed) {
      // Compared in whole seconds only, the precision the gzip header keeps.
      EXPECT_EQ(es[0].ModTime.Unix(), vfs::Stat(dir.Join("report.txt"))->ModTime.Unix());
    }
    const tar::testing::Outcome o = ReadMember(**r, es[0]);
    EXPECT_FALSE(o.err) << o.err.Message();
    EXPECT_TRUE(o.data == c.data) << "content differs";
  }
}

// Our writer's gzip and zstd output must pass each tool's own integrity test and decompress byte
// for byte to report.txt.
TEST_F(StreamTools, OurStreamsPassTheirChecks) {
  if (!Have({"gzip", "zstd"})) GTEST_SKIP() << missing << " not found";
  for (const std::string format : {"gzip", "zstd"}) {
    SCOPED_TRACE(format);
    io::StringWriter out;
    Result<WriterPtr> w = NewWriter(Context::Background(), format, out, {});
    ASSERT_TRUE(w.ok());
    Entry e;
    e.Path = "report.txt";
    e.ModTime = Time::FromUnix(1600000000);
    const std::string data = report;
    ASSERT_FALSE((*w)->Add(Context::Background(), e, [data]() -> Result<io::ReadCloserPtr> {
      return io::ReadCloserPtr(std::make_unique<io::BytesReader>(data));
    }));
    ASSERT_FALSE((*w)->Close());
    const std::string file = format == "gzip" ? "ours.gz" : "ours.zst";
    WriteFileBytes(dir.Join(file), out.str());
    Run(format + " -t " + file);
    Run(format + " -dc " + file + " | cmp - report.txt");
  }
  // With -N the listing shows the name stored in the header, so this passes only if the writer
  // kept "report.txt" there.
  Run("gzip -lN ours.gz | grep -q report.txt");
}

}  // namespace
}  // namespace qv::archive::stream

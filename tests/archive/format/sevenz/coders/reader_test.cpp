// The coders wired into the 7z reader: archives 7zz makes with the chains
// liblzma cannot run, and libarchive's samples for these methods, each read
// through the real reader and compared with the originals or with 7zz's
// extraction.
#include <gtest/gtest.h>

#include "archive/format/sevenz/coders/coder_fixtures.h"
#include "archive/format/sevenz/sevenz_test_util.h"
#include "support/codec_test_util.h"

namespace qv::archive::sevenz {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Every archive below holds these: the coders' usual inputs as files of
// their own.
std::map<std::string, std::string> Originals() {
  std::map<std::string, std::string> files;
  for (const coders::testing::NamedInput& in : coders::testing::Inputs()) files[in.name + ".bin"] = in.data;
  return files;
}

TEST(CodersThroughReader, ChainsMadeBy7zz) {
  if (!testutil::FindTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  testutil::TempDir t;
  const std::map<std::string, std::string> files = Originals();
  for (const auto& [name, data] : files) WriteFileBytes(t.path() / "src" / name, data);
  const char* const chains[] = {
      "-m0=Copy -mf=BCJ",
      "-m0=Deflate -mf=BCJ",
      "-m0=PPMd:o=6:mem=16m -mf=BCJ",
      "-m0=BZip2 -mf=Delta:4",
      "-m0=LZMA2 -mf=ARM64",
      "-m0=LZMA -mf=PPC",
      "-m0=Copy -mf=SPARC",
      "-m0=LZMA2 -mf=ARM",
      "-mf=BCJ2",                                    // main stream LZMA2, call and jump LZMA
      "-m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3",
      "-m0=BCJ2 -m1=Copy -m2=Copy -m3=Copy -mb0:1 -mb0s1:2 -mb0s2:3",
      "-m0=PPMd:o=32:mem=1m",
      // A folder per file, so each member starts the coders afresh.
      "-mf=BCJ2 -ms=off",
      "-m0=PPMd:o=2:mem=1m -ms=off",
  };
  for (const char* chain : chains) {
    SCOPED_TRACE(chain);
    const std::string name = "a.7z";
    fs::remove(t.path() / name);
    testutil::RunResult made = Run7zz(t.path() / "src", std::string("a -bd ") + chain + " ../" + name + " *");
    ASSERT_EQ(made.exit, 0) << made.out;
    Result<ReaderPtr> r = OpenBytes(ReadFileBytes(t.path() / name));
    ASSERT_TRUE(r) << r.error().Message();
    Read got = ReadAll(**r);
    for (const auto& [path, err] : got.errors) ADD_FAILURE() << path << ": " << err.Message();
    EXPECT_TRUE(got.data == files);
  }
}

TEST(CodersThroughReader, LibarchiveSamplesMatch7zzExtraction) {
  std::optional<fs::path> dir = LibarchiveTests();
  ASSERT_TRUE(dir) << "libarchive's sources are missing: run scripts/fetch-samples.sh";
  std::vector<fs::path> samples;
  for (const auto& e : fs::directory_iterator(*dir)) {
    const std::string n = e.path().filename().string();
    for (const char* prefix : {"test_read_format_7zip_bcj", "test_read_format_7zip_delta", "test_read_format_7zip_ppmd"}) {
      if (n.starts_with(prefix) && n.ends_with(".7z.uu")) samples.push_back(e.path());
    }
  }
  ASSERT_GE(samples.size(), 19u);
  for (const fs::path& sample : samples) {
    SCOPED_TRACE(sample.filename().string());
    const std::string data = Uudecode(ReadFileBytes(sample));
    Result<ReaderPtr> r = OpenBytes(data, sample.filename().string());
    ASSERT_TRUE(r) << r.error().Message();
    Read got = ReadAll(**r);
    for (const auto& [path, err] : got.errors) ADD_FAILURE() << path << ": " << err.Message();
    EXPECT_FALSE(got.data.empty());
    if (!testutil::FindTool("7zz")) continue;
    testutil::TempDir t;
    WriteFileBytes(t.path() / "a.7z", data);
    testutil::RunResult x = Run7zz(t.path(), "x -y -oout -p- a.7z");
    ASSERT_EQ(x.exit, 0) << x.out;
    fs::create_directories(t.path() / "out");
    EXPECT_TRUE(got.data == FilesUnder(t.path() / "out"));
  }
}

}  // namespace
}  // namespace qv::archive::sevenz

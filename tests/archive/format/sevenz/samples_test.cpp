// Archives 7zz cannot make here: libarchive's 7z samples (decoded from
// their uuencoded form) and the team's Zstandard, Brotli and LZ4 archives,
// checked against 7zz's extraction or the copy stored beside them.
#include <gtest/gtest.h>

#include "archive/format/sevenz/sevenz.h"
#include "sevenz_test_util.h"

namespace qv::archive::sevenz {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Returns an empty string when libarchive's sources are absent; callers then fail on the empty
// data or on their own LibarchiveTests check.
std::string Sample(const std::string& name) {
  std::optional<fs::path> dir = LibarchiveTests();
  if (!dir) return {};
  return Uudecode(ReadFileBytes(*dir / (name + ".7z.uu")));
}

// What 7zz extracts from the archive, or nothing without 7zz.
std::optional<std::map<std::string, std::string>> Oracle(const std::string& data, const std::string& password = "") {
  // Without 7zz there is nothing to compare against, and callers skip the comparison.
  if (!testutil::FindTool("7zz")) return std::nullopt;
  testutil::TempDir t;
  WriteFileBytes(t.path() / "a.7z", data);
  // An empty password is passed as -p- rather than as a bare -p.
  const std::string pw = password.empty() ? "-p-" : "-p" + password;
  testutil::RunResult r = Run7zz(t.path(), "x -y -oout " + pw + " a.7z");
  // A failed extraction is reported, but any files that did come out are still returned.
  EXPECT_EQ(r.exit, 0) << r.out;
  // The out directory may be missing after extracting an archive with nothing in it, and iterating
  // a missing directory throws, so it is created first.
  fs::create_directories(t.path() / "out");
  return FilesUnder(t.path() / "out");
}

// One libarchive sample and the password to open it with; an empty password opens without one.
struct SampleCase {
  const char* name;
  const char* password;
};

class LibarchiveSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(LibarchiveSample, ReadsWhat7zzExtracts) {
  // Fails rather than skips when the samples are absent.
  ASSERT_TRUE(LibarchiveTests()) << "libarchive's sources are missing: run scripts/fetch-samples.sh";
  const std::string data = Sample(GetParam().name);
  ASSERT_FALSE(data.empty());
  // The reader sees the sample's own name with .7z added, and no password for the unencrypted
  // cases.
  Result<ReaderPtr> r = OpenBytes(data, std::string(GetParam().name) + ".7z", GetParam().password);
  ASSERT_TRUE(r) << r.error().Message();
  Read got = ReadAll(**r);
  // Each member's error is reported as a separate failure, so one bad member does not hide the
  // others.
  for (const auto& [path, err] : got.errors) ADD_FAILURE() << path << ": " << err.Message();
  // Both maps hold files only: got.data leaves out directories, and FilesUnder keeps regular files
  // and links, so the two compare path for path.
  if (auto want = Oracle(data, GetParam().password)) {
    EXPECT_EQ(got.data, *want);
  }
}

// The methods built in. BCJ, BCJ2, Delta and PPMd samples belong to the
// coders' own tests.
INSTANTIATE_TEST_SUITE_P(Methods, LibarchiveSample,
                         ::testing::Values(SampleCase{"test_read_format_7zip_copy", ""},
                                           SampleCase{"test_read_format_7zip_copy_2", ""},
                                           SampleCase{"test_read_format_7zip_lzma1", ""},
                                           SampleCase{"test_read_format_7zip_lzma1_2", ""},
                                           SampleCase{"test_read_format_7zip_lzma2", ""},
                                           SampleCase{"test_read_format_7zip_lzma1_lzma2", ""},
                                           SampleCase{"test_read_format_7zip_bzip2", ""},
                                           SampleCase{"test_read_format_7zip_deflate", ""},
                                           SampleCase{"test_read_format_7zip_empty_archive", ""},
                                           SampleCase{"test_read_format_7zip_empty_file", ""},
                                           SampleCase{"test_read_format_7zip_symbolic_name", ""},
                                           SampleCase{"test_read_format_7zip_packinfo_digests", ""},
                                           SampleCase{"test_read_format_7zip_encryption", "12345678"},
                                           SampleCase{"test_read_format_7zip_encryption_header", "12345678"},
                                           SampleCase{"test_read_format_7zip_encryption_partially", "12345678"}),
                         [](const auto& param_info) { return std::string(param_info.param.name).substr(24); });

TEST(LibarchiveMalformed, FailCleanly) {
  ASSERT_TRUE(LibarchiveTests());
  // Each malformed sample must fail in one of two ways: refused at opening with ErrCorrupt, or
  // opened but with at least one error while reading.
  for (const char* name : {"test_read_format_7zip_malformed", "test_read_format_7zip_malformed2"}) {
    Result<ReaderPtr> r = OpenBytes(Sample(name), std::string(name) + ".7z");
    // A refusal at opening must be ErrCorrupt; if the archive opens, the reading errors are
    // checked instead.
    if (!r) {
      EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << name << ": " << r.error().Message();
      continue;
    }
    Read got = ReadAll(**r);
    EXPECT_FALSE(got.errors.empty()) << name;
  }
}

TEST(LibarchiveEncrypted, WithoutPasswordAsksForOne) {
  ASSERT_TRUE(LibarchiveTests());
  // Names encrypted too: refused at opening.
  Result<ReaderPtr> header = OpenBytes(Sample("test_read_format_7zip_encryption_header"));
  ASSERT_FALSE(header);
  EXPECT_TRUE(Is(header.error(), ErrPasswordRequired)) << header.error().Message();
  // Data only: listed, each member refused when opened.
  Result<ReaderPtr> data = OpenBytes(Sample("test_read_format_7zip_encryption"));
  ASSERT_TRUE(data) << data.error().Message();
  Read got = ReadAll(**data);
  ASSERT_FALSE(got.errors.empty());
  // Every recorded error, including one for the whole pass, must match ErrPasswordRequired.
  for (const auto& [path, err] : got.errors) EXPECT_TRUE(Is(err, ErrPasswordRequired)) << path << ": " << err.Message();
}

// The team's archives of methods 7zz cannot write: each must give the
// bytes of the same ten files stored in copy.7z.
TEST(SharedTestData, ZstdBrotliLz4MatchTheStoredCopy) {
  std::optional<fs::path> dir = testutil::TestDataDir("7z");
  ASSERT_TRUE(dir) << "the shared 7z test archives are missing";
  // copy.7z is read first as the reference, and it must give ten files without error.
  Result<ReaderPtr> copy = OpenBytes(ReadFileBytes(*dir / "copy.7z"));
  ASSERT_TRUE(copy) << copy.error().Message();
  Read want = ReadAll(**copy);
  ASSERT_TRUE(want.errors.empty());
  ASSERT_EQ(want.data.size(), 10u);
  for (const char* name : {"zstd.7z", "brotli.7z", "lz4.7z"}) {
    // Labels any failure with the archive being checked.
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenBytes(ReadFileBytes(*dir / name));
    ASSERT_TRUE(r) << r.error().Message();
    Read got = ReadAll(**r);
    for (const auto& [path, err] : got.errors) ADD_FAILURE() << path << ": " << err.Message();
    // Paths and bytes must equal the stored copy's exactly.
    EXPECT_EQ(got.data, want.data);
  }
}

TEST(SharedTestData, EmptyMembersAndDamage) {
  std::optional<fs::path> dir = testutil::TestDataDir("7z");
  ASSERT_TRUE(dir);
  // These archives only have to open and have every member read without error; their contents are
  // not compared.
  for (const char* name : {"issue87.7z", "file_and_empty.7z", "empty.7z", "empty2.7z"}) {
    SCOPED_TRACE(name);
    Result<ReaderPtr> r = OpenBytes(ReadFileBytes(*dir / name));
    ASSERT_TRUE(r) << r.error().Message();
    Read got = ReadAll(**r);
    for (const auto& [path, err] : got.errors) ADD_FAILURE() << path << ": " << err.Message();
  }
  // This archive must be refused at opening, with ErrCorrupt.
  Result<ReaderPtr> bad = OpenBytes(ReadFileBytes(*dir / "COMPRESS-492.7z"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), ErrCorrupt)) << bad.error().Message();
}

}  // namespace
}  // namespace qv::archive::sevenz

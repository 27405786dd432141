// Several 7z archives read at once on several threads, sharing the
// process-wide key cache: libarchive's encrypted samples, so this runs
// without 7zz too (and under Wine, through CNG).
#include <gtest/gtest.h>

#include <thread>

#include "archive/format/sevenz/aes.h"
#include "sevenz_test_util.h"

namespace qv::archive::sevenz {
namespace {

using namespace testing;

TEST(Threads, FourEncryptedArchivesAtOnce) {
  std::optional<std::filesystem::path> dir = LibarchiveTests();
  ASSERT_TRUE(dir) << "libarchive's sources are missing: run scripts/fetch-samples.sh";
  const char* names[] = {"test_read_format_7zip_encryption", "test_read_format_7zip_encryption_header",
                         "test_read_format_7zip_encryption_partially", "test_read_format_7zip_encryption"};
  std::vector<std::string> bytes;
  for (const char* n : names) bytes.push_back(Uudecode(ReadFileBytes(*dir / (std::string(n) + ".7z.uu"))));

  // What one thread alone reads, as the reference.
  std::vector<Read> want;
  for (const std::string& b : bytes) {
    Result<ReaderPtr> r = OpenBytes(b, "a.7z", "12345678");
    ASSERT_TRUE(r) << r.error().Message();
    want.push_back(ReadAll(**r));
    ASSERT_TRUE(want.back().errors.empty());
    ASSERT_FALSE(want.back().data.empty());
  }
  GlobalKeyCache().Clear();
  std::vector<Read> got(bytes.size());
  std::vector<std::string> failures(bytes.size());
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < bytes.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 3; ++round) {
          Result<ReaderPtr> r = OpenBytes(bytes[i], "a.7z", "12345678");
          if (!r) {
            failures[i] = r.error().Message();
            return;
          }
          got[i] = ReadAll(**r);
        }
      });
    }
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(failures[i], "") << names[i];
    EXPECT_EQ(got[i].data, want[i].data) << names[i];
    EXPECT_TRUE(got[i].errors.empty()) << names[i];
  }
}

}  // namespace
}  // namespace qv::archive::sevenz

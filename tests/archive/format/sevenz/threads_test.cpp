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

// One archive whose first AES folder is damaged, every member read on a
// thread of its own at once: whichever thread meets the damage first, and
// whether or not another has verified by then, the damaged member is told
// as damage and the others come out whole.
TEST(Threads, ADamagedFolderIsToldAlikeWhicheverThreadMeetsIt) {
  if (!testutil::FindTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  testutil::TempDir t;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    std::string text;
    for (int line = 0; line < 500; ++line) text += name + " line " + std::to_string(line * (i + 3)) + "\n";
    WriteFileBytes(t.path() / "src" / name, text);
    want[name] = text;
  }
  ASSERT_EQ(Run7zz(t.path() / "src", "a -bd -psecret -ms=1f ../a.7z f0.txt f1.txt f2.txt f3.txt").exit, 0);
  std::string bytes = ReadFileBytes(t.path() / "a.7z");
  bytes[32 + 100] = static_cast<char>(bytes[32 + 100] ^ 0x01);  // inside f0.txt's folder
  for (int round = 0; round < 3; ++round) {
    Result<ReaderPtr> r = OpenBytes(bytes, "a.7z", "secret");
    ASSERT_TRUE(r) << r.error().Message();
    Result<std::vector<Entry>> entries = testutil::EntriesOf(**r, Context::Background());
    ASSERT_TRUE(entries);
    std::vector<Result<std::string>> got(entries->size(), Result<std::string>(std::string()));
    {
      std::vector<std::jthread> threads;
      for (size_t i = 0; i < entries->size(); ++i) {
        threads.emplace_back([&, i] {
          Result<io::ReadCloserPtr> rc = (*r)->Open(Context::Background(), (*entries)[i]);
          if (!rc) {
            got[i] = rc.error();
            return;
          }
          got[i] = io::ReadAll(**rc);
          (void)(*rc)->Close();
        });
      }
    }
    for (size_t i = 0; i < entries->size(); ++i) {
      const std::string& path = (*entries)[i].Path;
      SCOPED_TRACE(path);
      if (path == "f0.txt") {
        ASSERT_FALSE(got[i]);
        EXPECT_TRUE(Is(got[i].error(), ErrCorrupt)) << got[i].error().Message();
        EXPECT_FALSE(Is(got[i].error(), ErrWrongPassword)) << got[i].error().Message();
      } else {
        ASSERT_TRUE(got[i]) << got[i].error().Message();
        EXPECT_EQ(*got[i], want[path]);
      }
    }
  }
}

}  // namespace
}  // namespace qv::archive::sevenz

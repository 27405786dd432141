/*
 * Tests PasswordNeeded, which answers whether an archive's contents need a password. An in-memory
 * reader plays a table of listings, open errors and first-read results, and its recorded opens,
 * closes and bytes taken show that at most one entry is opened, at most one byte is read and each
 * opened stream is closed. A second fixture builds real archives with installed archivers, opens
 * them by path and probes them. It skips where a tool is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/probe.h"
#include "app/registered.h"
#include "archive/detect.h"
#include "archive/errors.h"
#include "base/io.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace qv::app {
namespace {

using archive::Entry;

// A member stream that hands out `data`, then fails with `err` (end of data
// when none), and counts what was taken from it.
class FakeStream final : public io::ReadCloser {
 public:
  // closes and taken refer to counters in the FakeReader, so the stream must not outlive it. They
  // let the test read the counts after the stream is gone.
  FakeStream(std::string data, Error err, int& closes, size_t& taken)
      : data_(std::move(data)), err_(std::move(err)), closes_(closes), taken_(taken) {}
  io::IoResult Read(std::span<std::byte> p) override {
    // Hands out a single byte per call whatever the buffer size, so taken counts exactly the bytes
    // the caller pulled.
    if (pos_ < data_.size() && !p.empty()) {
      p[0] = static_cast<std::byte>(data_[pos_++]);
      ++taken_;
      return {1, {}};
    }
    // Once data is used up, or at once for an empty buffer, each call returns no bytes and err_ if
    // set, else io::ErrEOF.
    return {0, err_ ? err_ : io::ErrEOF};
  }
  Error Close() override {
    ++closes_;
    return {};
  }

 private:
  std::string data_;
  Error err_;
  size_t pos_ = 0;
  int& closes_;
  size_t& taken_;
};

// Lists entries or fails with list_err. Open records the path before anything else, so failed
// opens are counted too. It then fails with open_err or returns a FakeStream over data and
// read_err that shares this reader's counters.
class FakeReader final : public archive::Reader {
 public:
  std::vector<Entry> entries;
  Error list_err;
  Error open_err;
  std::string data = "payload";
  Error read_err;
  std::vector<std::string> opened;
  int closes = 0;
  size_t taken = 0;

  Error Close() override { return {}; }
  qv::Result<archive::EntryList> Entries(const Context&) override {
    if (list_err) return list_err;
    return archive::EntryList(std::make_shared<const std::vector<Entry>>(entries));
  }
  archive::FormatInfo Format() const override { return {}; }
  qv::Result<io::ReadCloserPtr> Open(const Context&, const Entry& e) override {
    opened.push_back(e.Path);
    if (open_err) return open_err;
    return io::ReadCloserPtr(std::make_unique<FakeStream>(data, read_err, closes, taken));
  }
};

// Builds one listed entry. A size of -1 is used below as an unknown size.
Entry E(std::string path, int64_t size, bool encrypted = false, bool dir = false) {
  Entry e;
  e.Path = std::move(path);
  e.Size = size;
  e.Encrypted = encrypted;
  e.IsDir = dir;
  return e;
}

TEST(PasswordNeededTest, FakeReaderTable) {
  const Error kBroken = NewError("broken");
  struct Case {
    const char* why;
    std::vector<Entry> entries;
    Error open_err, read_err;
    std::string data;
    bool want;
    Error want_err;        // empty: no error
    const char* opened;    // the entry opened, or nullptr for none
  };
  // A folder, four plain files with data, then a marked file with data. The expected true with
  // nothing opened shows that a marked non-empty file among these settles the answer without
  // reading. When no file with data is marked, the cases show the first non-empty file being
  // opened.
  const std::vector<Entry> plain_then_encrypted = {E("d", 0, false, true), E("a", 5), E("b", 5), E("c", 5), E("e", 5),
                                                   E("f", 5, true)};
  const Case cases[] = {
      {"fifth non-empty file marked", plain_then_encrypted, {}, {}, "x", true, {}, nullptr},
      {"folders and empty files only", {E("d", 0, true, true), E("empty", 0), E("e2", 0, true)}, {}, {}, "x", false,
       {}, nullptr},
      {"nothing listed", {}, {}, {}, "x", false, {}, nullptr},
      {"open wants a password", {E("a", 3)}, Errorf("open a: %w", archive::ErrPasswordRequired), {}, "x", true, {},
       "a"},
      {"first read has the wrong password", {E("a", 3)}, {}, archive::ErrWrongPassword, "", true, {}, "a"},
      {"claims a size, holds nothing", {E("a", 3)}, {}, {}, "", false, {}, "a"},
      {"ends inside a record", {E("a", 3)}, {}, io::ErrUnexpectedEOF, "", false, {}, "a"},
      {"damaged first file", {E("a", 3)}, {}, archive::ErrCorrupt, "", false, archive::ErrCorrupt, "a"},
      {"open fails otherwise", {E("a", 3)}, kBroken, {}, "x", false, kBroken, "a"},
      {"one byte read", {E("empty", 0), E("a", 3), E("b", 3, true)}, {}, {}, "abc", true, {}, nullptr},
      {"plain first byte", {E("empty", 0), E("a", 3), E("b", 3)}, {}, {}, "abc", false, {}, "a"},
      {"unknown size counts as data", {E("a", -1)}, {}, {}, "abc", false, {}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeReader r;
    r.entries = c.entries;
    r.open_err = c.open_err;
    r.read_err = c.read_err;
    r.data = c.data;
    auto got = PasswordNeeded(Context::Background(), r);
    // When an error is expected, it must be found with Is, whether it is returned bare or wrapped,
    // and the boolean is not looked at.
    if (c.want_err) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.error(), c.want_err)) << got.error().Message();
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
    // A case names one opened path or none, so opening a second entry fails the comparison.
    if (c.opened == nullptr) {
      EXPECT_TRUE(r.opened.empty());
    } else {
      EXPECT_EQ(r.opened, std::vector<std::string>{c.opened});
    }
    // Every opened stream is closed, and at most one byte was taken.
    EXPECT_EQ(r.closes, c.opened != nullptr && !c.open_err ? 1 : 0);
    EXPECT_LE(r.taken, 1u);
  }
}

TEST(PasswordNeededTest, ListingFailureIsReturned) {
  // A listing error must come back as the error and not as a false answer.
  FakeReader r;
  r.list_err = archive::ErrCorrupt;
  auto got = PasswordNeeded(Context::Background(), r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), archive::ErrCorrupt));
}

// Archives made by the usual archivers; skipped where they are missing (as
// under Wine).
class PasswordNeededTools : public ::testing::Test {
 protected:
  // EnsureBuiltins makes the real formats known to OpenPath. The input tree holds a 2000-line text
  // file, an empty file and an empty folder, so archives can mix data with entries that hold
  // nothing to protect.
  void SetUp() override {
    testing::EnsureBuiltins();
    std::filesystem::create_directories(dir.Join("in/sub"));
    std::ofstream text(dir.Join("in/a.txt"));
    for (int i = 0; i < 2000; ++i) text << "some text that is worth protecting\n";
    std::ofstream(dir.Join("in/empty.txt"));
  }
  void Run(const std::string& command) {
    // The command runs inside the temporary directory, whose path is single-quoted for the shell,
    // so the archive and input names are relative to it. A non-zero exit fails the test and shows
    // the command and its output.
    const testutil::RunResult res = testutil::Shell("cd '" + dir.path().string() + "' && " + command);
    ASSERT_EQ(res.exit, 0) << command << "\n" << res.out;
  }
  // Opens by path, passing a password only when one is given, probes, then closes the reader
  // whatever the answer and discards the close result. A failure to open is returned as the error.
  qv::Result<bool> Probe(const std::string& name, std::string_view password = {}) {
    archive::ReadOptions o;
    if (!password.empty()) o.Password = Secret(password);
    auto r = archive::OpenPath(Context::Background(), dir.Join(name), std::move(o));
    if (!r.ok()) return r.error();
    auto got = PasswordNeeded(Context::Background(), **r);
    (void)(*r)->Close();
    return got;
  }

  testutil::TempDir dir;
};

TEST_F(PasswordNeededTools, InfoZip) {
  if (!testutil::FindTool("zip")) GTEST_SKIP() << "zip is not installed";
  Run("zip -q -P secret -r zipcrypto.zip in");
  Run("zip -q -r plain.zip in");
  Run("zip -q -r -P secret only-empty.zip in/sub in/empty.txt");
  struct Case {
    const char* file;
    const char* password;
    bool want;
  } cases[] = {
      {"zipcrypto.zip", "", true},
      {"zipcrypto.zip", "secret", true},  // still needs one: the caller has to supply it
      {"plain.zip", "", false},
      {"only-empty.zip", "", false},      // nothing with data to protect
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto got = Probe(c.file, c.password);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(PasswordNeededTools, SevenZipZip) {
  if (!testutil::FindTool("7zz")) GTEST_SKIP() << "7zz is not installed";
  Run("7zz a -bd -tzip -psecret -mem=AES256 aes.zip in >/dev/null");
  Run("7zz a -bd -tzip -psecret -mem=ZipCrypto zc.zip in >/dev/null");
  // A plain single-file archive that uses Deflate64, a method the built-in reader is expected to
  // refuse.
  Run("7zz a -bd -tzip -mm=Deflate64 d64.zip in/a.txt >/dev/null");
  // AES and ZipCrypto members must both count as needing a password.
  for (const char* file : {"aes.zip", "zc.zip"}) {
    SCOPED_TRACE(file);
    auto got = Probe(file);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(*got);
  }
  // A plain member that cannot be opened is a failure, not a "no".
  auto got = Probe("d64.zip");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), archive::ErrNotSupported)) << got.error().Message();
}

}  // namespace
}  // namespace qv::app

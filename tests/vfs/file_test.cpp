/*
 * Exercises the file handle that OpenFile returns, and the path queries beside it, against a real
 * scratch folder from TempDir. Each test creates its files through OpenFile. It then checks
 * results through the handle (Read, ReadAt, Seek, Stat, Close), through the free functions Stat,
 * Lstat and ReadDir, or through the Default() file system. Errors are tested by kind with Is
 * against the package's sentinels, not by message. Checks that depend on symbolic links or on case
 * folding are split by platform with _WIN32.
 */
#include "vfs/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vfs/fs.h"

namespace qv::vfs {
namespace {

// Text of the first n bytes only, so a short read is compared by what it delivered; n must not
// exceed the span.
std::string Text(std::span<std::byte> b, size_t n) { return std::string(io::AsText(b.first(n))); }

TEST(FileTest, CreateWriteReadBack) {
  testutil::TempDir dir;
  // A name outside ASCII, so the path takes the same route as any other UTF-8 name.
  const std::string path = dir.Join("데이터.bin");
  auto created = OpenFile(path, OpenMode::kCreateNew);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  FilePtr f = std::move(*created);
  EXPECT_FALSE(f->Write(io::AsBytes("hello world")).err);
  // Overwrites the byte at offset 6, 'w', with 'W': the content stays 11 bytes and reads back as
  // "hello World".
  EXPECT_FALSE(f->WriteAt(io::AsBytes("W"), 6).err);
  EXPECT_FALSE(f->Close());
  EXPECT_FALSE(f->Close());  // idempotent
  EXPECT_TRUE(f->Write(io::AsBytes("x")).err == ErrFileClosed);

  auto again = OpenFile(path, OpenMode::kCreateNew);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(Is(again.error(), ErrExist));

  auto opened = OpenFile(path, OpenMode::kRead);
  ASSERT_TRUE(opened.ok());
  FilePtr r = std::move(*opened);
  auto all = io::ReadAll(*r);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "hello World");
  auto info = r->Stat();
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->IsRegular());
  EXPECT_EQ(info->Size, 11);
}

TEST(FileTest, PositionalReadsLeaveThePositionAlone) {
  testutil::TempDir dir;
  const std::string path = dir.Join("f");
  {
    auto f = OpenFile(path, OpenMode::kCreateTrunc);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write(io::AsBytes("0123456789")).err);
  }
  auto opened = OpenFile(path, OpenMode::kRead);
  ASSERT_TRUE(opened.ok());
  File& f = **opened;
  std::vector<std::byte> buf(4);
  IoResult r = f.Read(std::span(buf).first(2));
  EXPECT_EQ(Text(buf, r.n), "01");
  // Only bytes 8 and 9 remain, so the 4-byte ReadAt returns n = 2 together with ErrEOF, and the
  // sequential position stays at 2.
  r = f.ReadAt(buf, 8);
  EXPECT_EQ(Text(buf, r.n), "89");
  EXPECT_TRUE(r.err == io::ErrEOF);
  r = f.Read(std::span(buf).first(2));
  EXPECT_EQ(Text(buf, r.n), "23");  // unaffected by the positional read
  auto pos = f.Seek(-1, io::Whence::kEnd);
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(*pos, 9);
  r = f.Read(buf);
  EXPECT_EQ(Text(buf, r.n), "9");
  r = f.Read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.err == io::ErrEOF);
  EXPECT_FALSE(f.Seek(-1, io::Whence::kStart).ok());
}

TEST(FileTest, ConcurrentPositionalReads) {
  testutil::TempDir dir;
  const std::string path = dir.Join("f");
  std::string data(1 << 20, '\0');
  // The byte drifts with i / 251 as well as i * 7, so the pattern does not repeat every 256 bytes,
  // and a read from a wrong offset shows up as a mismatch.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  {
    auto f = OpenFile(path, OpenMode::kCreateTrunc);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write(io::AsBytes(data)).err);
  }
  auto opened = OpenFile(path, OpenMode::kRead);
  ASSERT_TRUE(opened.ok());
  File& f = **opened;
  std::vector<std::jthread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::vector<std::byte> buf(4093);
      // Each thread starts at its own offset, t * 977, steps 40000 bytes and reads 4093-byte
      // blocks, none of them aligned; the bound keeps every block inside the 1 MiB file.
      for (int64_t off = t * 977; off + 4093 <= static_cast<int64_t>(data.size()); off += 40000) {
        IoResult r = f.ReadAt(buf, off);
        // Failures are counted in the atomic and checked on the main thread once all readers are
        // done.
        if (r.err || Text(buf, r.n) != data.substr(off, 4093)) ++bad;
      }
    });
  }
  // Destroying the jthreads joins them, so bad is final when it is read.
  readers.clear();
  EXPECT_EQ(bad.load(), 0);
}

TEST(FileTest, StatKindsAndMissing) {
  testutil::TempDir dir;
  // Join("") names the scratch folder itself.
  auto d = Stat(dir.Join(""));
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->IsDir());
  auto missing = Stat(dir.Join("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  auto open_missing = OpenFile(dir.Join("nope"), OpenMode::kRead);
  EXPECT_TRUE(Is(open_missing.error(), ErrNotExist));
  auto folder = OpenFile(dir.Join(""), OpenMode::kRead);  // folders open for reading, their status tells
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE((*folder)->Stat()->IsDir());
#ifndef _WIN32
  // The link is made before its target exists, and the target is created after it, so Lstat sees
  // the link while Stat follows it to a regular file.
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
  { auto f = OpenFile(dir.Join("target"), OpenMode::kCreateNew); }
  EXPECT_TRUE(Lstat(dir.Join("link"))->IsSymlink());
  EXPECT_TRUE(Stat(dir.Join("link"))->IsRegular());
#endif
}

// A hard link, a followed symbolic link and an open handle lead to the same
// identity; another file, and the link itself, to another.
TEST(FileTest, IdentityNamesTheFileNotThePath) {
  testutil::TempDir dir;
  { auto f = OpenFile(dir.Join("a"), OpenMode::kCreateNew); }
  { auto f = OpenFile(dir.Join("b"), OpenMode::kCreateNew); }
  std::filesystem::create_hard_link(dir.path() / "a", dir.path() / "hard");
  const FileId a = Stat(dir.Join("a"))->Id;
  // An unknown identity matches nothing, so the positive checks below need Known.
  ASSERT_TRUE(a.Known);
  EXPECT_TRUE(a.SameFile(Lstat(dir.Join("hard"))->Id));
  auto opened = OpenFile(dir.Join("hard"), OpenMode::kRead);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(a.SameFile((*opened)->Stat()->Id));
  EXPECT_FALSE(a.SameFile(Stat(dir.Join("b"))->Id));
  EXPECT_FALSE(a.SameFile(FileId{a.Device, a.Index, false})) << "an unknown identity matches nothing";
#ifndef _WIN32
  std::filesystem::create_symlink(dir.path() / "a", dir.path() / "soft");
  EXPECT_TRUE(a.SameFile(Stat(dir.Join("soft"))->Id));
  EXPECT_FALSE(a.SameFile(Lstat(dir.Join("soft"))->Id));
#endif
}

// A name as its folder lists it: where names are found whatever their case
// that is the spelling on disk, for a file and a folder alike; elsewhere the
// name as given, which finds only itself.
TEST(FileTest, ListedNameIsTheSpellingOnDisk) {
  testutil::TempDir dir;
  { auto f = OpenFile(dir.Join("Mixed.Txt"), OpenMode::kCreateNew); }
  std::filesystem::create_directory(dir.path() / "Folder");
  const bool folds = Default().Limits().FoldsCase;
#ifdef _WIN32
  EXPECT_TRUE(folds);
#else
  EXPECT_FALSE(folds);
#endif
  const struct {
    const char* typed;
    const char* folding;  // the answer where names fold
  } cases[] = {{"Mixed.Txt", "Mixed.Txt"}, {"MIXED.TXT", "Mixed.Txt"}, {"folder", "Folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto listed = Default().ListedName(dir.Join(c.typed));
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    // Where names don't fold, the typed name comes back without error even for "MIXED.TXT" and
    // "folder", which name nothing on disk there.
    EXPECT_EQ(*listed, folds ? c.folding : c.typed);
  }
  if (folds) {
    EXPECT_FALSE(Default().ListedName(dir.Join("missing.txt")).ok());
    EXPECT_FALSE(Default().ListedName(dir.Join("M*.Txt")).ok()) << "a wildcard finds no other file";
  }
}

TEST(FileTest, PathsWithNulAreRefusedNotCut) {
  // The system calls would stop at the NUL and act on "victim".
  testutil::TempDir dir;
  const std::string victim = dir.Join("victim");
  { ASSERT_TRUE(OpenFile(victim, OpenMode::kCreateNew).ok()); }
  // Built with an explicit length, so the NUL and ".txt" stay in the string.
  const std::string bad = victim + std::string("\0.txt", 5);
  EXPECT_FALSE(OpenFile(bad, OpenMode::kRead).ok());
  EXPECT_FALSE(OpenFile(bad, OpenMode::kCreateTrunc).ok());
  EXPECT_FALSE(Stat(bad).ok());
  EXPECT_FALSE(Lstat(bad).ok());
  EXPECT_FALSE(ReadDir(dir.Join("") + std::string("\0", 1)).ok());
  // These calls return an Error, so true means the call was refused.
  EXPECT_TRUE(Default().Remove(bad));
  EXPECT_TRUE(Default().Rename(bad, victim + "2"));
  EXPECT_TRUE(Default().Mkdir(bad));
  EXPECT_TRUE(Default().SetAttributes(bad, kAttrReadOnly));
  // The victim still exists and has not become read-only, so none of the refused calls reached it
  // through the shortened path.
  EXPECT_TRUE(Stat(victim).ok());
  EXPECT_FALSE(Default().Attributes(victim).value() & kAttrReadOnly);
}

TEST(FileTest, CreatePermissionsAndHandle) {
  testutil::TempDir dir;
  // Created with mode 0444: the handle opened at creation still writes, while the file's
  // attributes show it read-only.
  auto ro = OpenFile(dir.Join("ro"), OpenMode::kCreateNew, 0444);
  ASSERT_TRUE(ro.ok());
  EXPECT_GE((*ro)->Fd(), 0);
  EXPECT_FALSE((*ro)->Write(io::AsBytes("still writable through this handle")).err);
  ASSERT_FALSE((*ro)->Close());
  EXPECT_EQ((*ro)->Fd(), -1);
  EXPECT_TRUE(Default().Attributes(dir.Join("ro")).value() & kAttrReadOnly);
  ASSERT_FALSE(Default().SetAttributes(dir.Join("ro"), 0));  // lets the folder go
}

}  // namespace
}  // namespace qv::vfs

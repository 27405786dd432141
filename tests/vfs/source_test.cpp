/*
 * Checks the calls that read the source side of the file system, each against a real temporary
 * folder: directory listing order and kinds, a link's own status against its target's, and paths
 * longer than 260 bytes written through NewBase and read back through the plain form.
 */
#include "vfs/source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vfs/output.h"
#include "vfs/path.h"
#include "vfs/safejoin.h"

namespace qv::vfs {
namespace {

TEST(SourceTest, ListingIsSortedByBytesAndTellsKinds) {
  testutil::TempDir dir;
  const std::string root = Clean(dir.Join(""));
    // No two names equal without regard to case: Windows would take them as one.
  for (const char* name : {"b.txt", "a.txt", "B.dat", "\xea\xb0\x80.txt", "a"}) {
    if (std::string(name) == "a") {
      // Mkdir returns an error value that is false on success, so ASSERT_FALSE requires the folder
      // to be made; every other name becomes a new empty file.
      ASSERT_FALSE(Default().Mkdir(JoinPath(root, name)));
    } else {
      ASSERT_TRUE(OpenFile(JoinPath(root, name), OpenMode::kCreateNew).ok());
    }
  }
  auto list = ReadDirSource(root);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  std::vector<std::string> names;
  for (const DirEntry& e : *list) {
    names.push_back(e.Name);
    EXPECT_FALSE(e.InfoErr) << e.Name;
    EXPECT_EQ(e.Info.IsDir(), e.Name == "a") << e.Name;
  }
  // Byte order puts "B.dat" (0x42) before every lowercase name and the name whose first byte is
  // 0xEA last; "a" precedes "a.txt" because a shorter prefix sorts first.
  EXPECT_EQ(names, (std::vector<std::string>{"B.dat", "a", "a.txt", "b.txt", "\xea\xb0\x80.txt"}));
  EXPECT_TRUE(Is(ReadDirSource(JoinPath(root, "missing")).error(), ErrNotExist));
}

#ifndef _WIN32
TEST(SourceTest, LinksAreReportedAsLinksUnlessFollowed) {
  testutil::TempDir dir;
  const std::string root = Clean(dir.Join(""));
  {
    auto f = OpenFile(JoinPath(root, "target"), OpenMode::kCreateNew);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write(io::AsBytes("12345")).err);
  }
  std::filesystem::create_symlink("target", dir.path() / "link");
  // StatSource reports the link itself, while StatTarget follows it to the five-byte regular file
  // written above.
  auto own = StatSource(JoinPath(root, "link"));
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(own->IsSymlink());
  auto target = StatTarget(JoinPath(root, "link"));
  ASSERT_TRUE(target.ok());
  EXPECT_TRUE(target->IsRegular());
  EXPECT_EQ(target->Size, 5);
  auto list = ReadDirSource(root);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].Info.IsSymlink());  // "link" sorts first
}
#endif

TEST(SourceTest, PathsBeyond260Bytes) {
  // An output written through the long-path form is read back through the
  // plain path: each source call puts the prefix on itself.
  testutil::TempDir dir;
  auto base = NewBase(dir.Join(""), Options{});
  ASSERT_TRUE(base.ok());
  // deep is 120 + 1 + 120 + 1 + 60 + 4 = 306 bytes, so the plain absolute path passes 260 bytes
  // whatever the temporary folder's length.
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(60, 'f') + ".txt";
  auto joined = base->Join(deep);
  ASSERT_TRUE(joined.ok());
  const std::string plain = JoinPath(base->Abs(), deep);
  ASSERT_GE(plain.size(), 260u);
#ifdef _WIN32
  EXPECT_TRUE(joined->Path.starts_with("\\\\?\\"));
#else
  EXPECT_EQ(joined->Path, plain);
#endif
  auto w = CreateExtract(joined->Path, {});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  ASSERT_FALSE((*w)->Write(io::AsBytes("deep data")).err);
  ASSERT_FALSE((*w)->Commit());

  auto st = StatSource(plain);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(st->Size, 9);
  EXPECT_TRUE(StatTarget(plain).ok());
  auto f = OpenSource(plain);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ(io::ReadAll(**f).value(), "deep data");
  // Dir(plain) is the 'e' folder, which holds only the file written above.
  auto list = ReadDirSource(Dir(plain));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, std::string(60, 'f') + ".txt");
}

}  // namespace
}  // namespace qv::vfs

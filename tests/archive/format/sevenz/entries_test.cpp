// The mapping of member records to entries: the mode word from DOS or Unix
// attributes, the attribute flags, and the split-part name rule.
#include <gtest/gtest.h>

#include "archive/format/sevenz/entries.h"

namespace qv::archive::sevenz {
namespace {

constexpr uint32_t Unix(uint32_t mode) { return mode << 16 | 0x8000; }

TEST(Entries, ModeWord) {
  struct Case {
    std::optional<uint32_t> attrib;
    bool is_dir;
    FileMode want;
    const char* why;
  };
  const Case cases[] = {
      {std::nullopt, false, 0666, "no attributes: a plain file"},
      {0x20, false, 0666, "archive bit only"},
      {0x01, false, 0444, "read-only clears the write bits"},
      {0x10, false, mode::kDir | 0777, "DOS folder"},
      {0x11, false, mode::kDir | 0555, "read-only folder"},
      {std::nullopt, true, mode::kDir | 0777, "no stream, not an empty file: a folder without attributes"},
      {0x20, true, mode::kDir | 0777, "a folder whose attributes forgot the folder bit"},
      {Unix(0100755), false, 0755, "Unix regular file"},
      {Unix(040750), false, mode::kDir | 0750, "Unix folder"},
      {Unix(0120777), false, mode::kSymlink | 0777, "symbolic link"},
      {Unix(0140755), false, mode::kSocket | 0755, "socket"},
      {Unix(010644), false, mode::kNamedPipe | 0644, "named pipe"},
      {Unix(020644), false, mode::kDevice | mode::kCharDevice | 0644, "character device"},
      {Unix(060644), false, mode::kDevice | 0644, "block device"},
      {Unix(0104755), false, mode::kSetuid | 0755, "set-user-id"},
      {Unix(0102755), false, mode::kSetgid | 0755, "set-group-id"},
      {Unix(041777), false, mode::kDir | mode::kSticky | 0777, "sticky folder"},
      {Unix(0100644), true, mode::kDir | 0644, "a member without data is a folder whatever its type says"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeOf(c.attrib, c.is_dir), c.want) << c.why;
}

TEST(Entries, EntryFields) {
  Member windows;
  windows.name = "dir/file.txt/";
  windows.size = 12;
  windows.has_stream = true;
  windows.attrib = 0x01 | 0x02 | 0x04 | 0x20;
  windows.crc = 0;
  windows.mtime = 133000000000000000ull;
  Entry e = EntryOf(windows, 7);
  EXPECT_EQ(e.Path, "dir/file.txt");
  EXPECT_EQ(e.Size, 12);
  EXPECT_EQ(e.CompSize, -1);
  EXPECT_EQ(e.Mode, 0444u);
  EXPECT_TRUE(e.Attrs.ReadOnly && e.Attrs.Hidden && e.Attrs.System && e.Attrs.Archive);
  EXPECT_EQ(e.Attrs.UnixMode, 0u);
  EXPECT_FALSE(e.HasCRC) << "a CRC of 0 means none recorded";
  EXPECT_EQ(e.NameEnc, "utf-8");
  EXPECT_EQ(e.ModTime, FromFileTime(133000000000000000ull));
  EXPECT_TRUE(e.Attrs.CreatedAt.IsZero());
  EXPECT_EQ(e.Ref, 7);

  Member unix_file;
  unix_file.name = "run.sh";
  unix_file.attrib = Unix(0100755) | 0x20;
  unix_file.crc = 0x12345678;
  e = EntryOf(unix_file, 0);
  EXPECT_EQ(e.Mode, 0755u);
  EXPECT_EQ(e.Attrs.UnixMode, 0755u);
  EXPECT_TRUE(e.HasCRC);

  Member link;
  link.attrib = Unix(0120777);
  EXPECT_EQ(EntryOf(link, 0).LinkTarget, "(7z 항목 데이터)");

  Member folder;
  folder.name = "d";
  folder.is_dir = true;
  folder.size = 5;  // never trusted for a folder
  e = EntryOf(folder, 0);
  EXPECT_TRUE(e.IsDir);
  EXPECT_EQ(e.Size, 0);
}

TEST(Entries, SplitPartNames) {
  struct Case {
    const char* name;
    bool split;
  };
  for (Case c : {Case{"a.7z.001", true}, Case{"/x/A.7Z.010", true}, Case{"a.7z.7z.002", true}, Case{"a.7z", false},
                 Case{"a.7z.01", false}, Case{"a.7z.0001", false}, Case{"a.7z.00x", false}, Case{"a.zip.001", false},
                 Case{"", false}}) {
    EXPECT_EQ(LooksLikeSplitPart(c.name), c.split) << c.name;
  }
}

}  // namespace
}  // namespace qv::archive::sevenz

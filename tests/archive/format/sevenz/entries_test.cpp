// The mapping of member records to entries: the mode word from DOS or Unix
// attributes, the attribute flags, and the split-part name rule.
#include <gtest/gtest.h>

#include "archive/format/sevenz/entries.h"

#include "archive/nameless_member.h"

namespace qv::archive::sevenz {
namespace {

// Builds an attribute word carrying a Unix mode: the mode goes in the high 16 bits and 0x8000 is
// set. For example, Unix(0100755) is 0x81ED8000.
constexpr uint32_t Unix(uint32_t mode) { return mode << 16 | 0x8000; }

TEST(Entries, ModeWord) {
  constexpr Holds kFolder = Holds::kFolder, kEmpty = Holds::kEmptyFile, kData = Holds::kData;
  struct Case {
    std::optional<uint32_t> attrib;
    Holds holds;
    FileMode want;
    const char* why;
  };
  // The DOS bits used are 0x01 read-only, which clears the write bits, 0x10 folder and 0x20
  // archive. What the member holds outranks the attribute's type: data makes a file, and a member
  // with neither data nor an empty-file mark is a folder.
  const Case cases[] = {
      {std::nullopt, kData, 0666, "no attributes: a plain file"},
      {0x20, kData, 0666, "archive bit only"},
      {0x01, kData, 0444, "read-only clears the write bits"},
      {0x10, kEmpty, mode::kDir | 0777, "DOS folder"},
      {0x11, kEmpty, mode::kDir | 0555, "read-only folder"},
      {std::nullopt, kFolder, mode::kDir | 0777, "no stream, not an empty file: a folder without attributes"},
      {0x20, kFolder, mode::kDir | 0777, "a folder whose attributes forgot the folder bit"},
      {Unix(0100755), kData, 0755, "Unix regular file"},
      {Unix(040750), kEmpty, mode::kDir | 0750, "Unix folder"},
      {Unix(0120777), kData, mode::kSymlink | 0777, "symbolic link: its target is its data"},
      {Unix(0140755), kEmpty, mode::kSocket | 0755, "socket"},
      {Unix(010644), kEmpty, mode::kNamedPipe | 0644, "named pipe"},
      {Unix(020644), kEmpty, mode::kDevice | mode::kCharDevice | 0644, "character device"},
      {Unix(060644), kEmpty, mode::kDevice | 0644, "block device"},
      {Unix(0104755), kData, mode::kSetuid | 0755, "set-user-id"},
      {Unix(0102755), kData, mode::kSetgid | 0755, "set-group-id"},
      {Unix(041777), kFolder, mode::kDir | mode::kSticky | 0777, "sticky folder"},
      {Unix(0100644), kFolder, mode::kDir | 0644, "a member without data is a folder whatever its type says"},
      // A member with data is a file whatever type its attributes give: a
      // writer reading a pipe records the pipe's mode.
      {Unix(010600) | 0x20, kData, 0600, "named pipe with data"},
      {Unix(020644), kData, 0644, "character device with data"},
      {Unix(060644), kData, 0644, "block device with data"},
      {Unix(0140755), kData, 0755, "socket with data"},
      {Unix(040755), kData, 0755, "Unix folder with data"},
      {0x10, kData, 0666, "DOS folder with data"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeOf(c.attrib, c.holds), c.want) << c.why;
}

// A DOS member with the read-only, hidden, system and archive bits. Its trailing slash is dropped,
// it has no per-member packed size (-1), and with no Unix mode UnixMode stays 0.
TEST(Entries, EntryFields) {
  Member windows;
  windows.name = "dir/file.txt/";
  windows.size = 12;
  windows.has_stream = true;
  windows.attrib = 0x01 | 0x02 | 0x04 | 0x20;
  windows.crc = 0;
  // A FILETIME count, checked through the same FromFileTime conversion.
  windows.mtime = 133000000000000000ull;
  // 7 comes back as Ref; the name argument is used only for a nameless member.
  Entry e = EntryOf(windows, 7, "x");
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
  // A Unix mode plus the archive bit: both Mode and UnixMode take 0755 from the high half, and the
  // nonzero CRC sets HasCRC.
  unix_file.attrib = Unix(0100755) | 0x20;
  unix_file.crc = 0x12345678;
  e = EntryOf(unix_file, 0, "x");
  EXPECT_EQ(e.Mode, 0755u);
  EXPECT_EQ(e.Attrs.UnixMode, 0755u);
  EXPECT_TRUE(e.HasCRC);

  Member link;
  link.attrib = Unix(0120777);
  // EntryOf has no data to read, so a link's LinkTarget is a fixed placeholder text.
  EXPECT_EQ(EntryOf(link, 0, "x").LinkTarget, "(7z 항목 데이터)");

  Member folder;
  folder.name = "d";
  folder.is_dir = true;
  folder.size = 5;  // never trusted for a folder
  e = EntryOf(folder, 0, "x");
  EXPECT_TRUE(e.IsDir);
  EXPECT_EQ(e.Size, 0);
}

// A member stored without a name (a writer reading its input from a pipe
// and given none) takes the archive's name without its last extension.
TEST(Entries, NamelessMember) {
  Member piped;
  piped.has_stream = true;
  piped.size = 6;
  piped.attrib = Unix(010600) | 0x20;
  // NamelessMemberName drops the directories and the given extension, so /tmp/out/noname.7z gives
  // noname. The pipe mode with data still yields a regular file.
  const Entry e = EntryOf(piped, 0, NamelessMemberName("/tmp/out/noname.7z", ".7z"));
  EXPECT_EQ(e.Path, "noname");
  EXPECT_FALSE(e.IsDir);
  EXPECT_TRUE(IsRegular(e.Mode));
  EXPECT_EQ(e.Size, 6);

  // A member with its own name ignores the fallback name.
  Member named = piped;
  named.name = "given.tar";
  EXPECT_EQ(EntryOf(named, 0, "noname").Path, "given.tar");
}

TEST(Entries, SplitPartNames) {
  struct Case {
    const char* name;
    bool split;
  };
  // A split part ends in .7z and exactly three digits, in any case and after any path or earlier
  // .7z. Two or four digits, a letter, another extension or an empty name do not count.
  for (Case c : {Case{"a.7z.001", true}, Case{"/x/A.7Z.010", true}, Case{"a.7z.7z.002", true}, Case{"a.7z", false},
                 Case{"a.7z.01", false}, Case{"a.7z.0001", false}, Case{"a.7z.00x", false}, Case{"a.zip.001", false},
                 Case{"", false}}) {
    EXPECT_EQ(LooksLikeSplitPart(c.name), c.split) << c.name;
  }
}

}  // namespace
}  // namespace qv::archive::sevenz

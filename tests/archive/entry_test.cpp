// An entry's stored name bytes: kept apart from Path only when they differ,
// and unchanged by renaming however the two were held.
#include "archive/entry.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::archive {
namespace {

TEST(EntryName, StoredBytesAreKeptOnlyWhenTheyDifferFromPath) {
  struct Case {
    const char* why;
    std::string raw, path;
    bool shared;  // the bytes are Path's: no copy of them
  } cases[] = {
      {"an ASCII name", "dir/file.txt", "dir/file.txt", true},
      {"a UTF-8 name longer than a short string", "보고서/2024년 사본.txt", "보고서/2024년 사본.txt", true},
      {"a CP949 name", "\xc7\xd1\xb1\xdb.txt", "한글.txt", false},
      {"a folder's trailing slash", "dir/", "dir", false},
      {"an empty stored name beside a Unicode path", "", "유니코드.txt", false},
      {"a stored name whose Unicode path is empty", "abc", "", false},
      {"both empty", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Entry e;
    e.SetName(c.raw, c.path);
    EXPECT_EQ(e.Path, c.path);
    EXPECT_EQ(e.RawBytes(), c.raw);
    EXPECT_EQ(e.RawIsPath, c.shared);
    EXPECT_EQ(e.RawName, c.shared ? std::string() : c.raw) << "the bytes are held once";

    const Entry copy = e;
    EXPECT_EQ(copy.RawBytes(), c.raw) << "a copy reads the same bytes";
  }
}

TEST(EntryName, RenamingKeepsTheStoredBytes) {
  const std::string cp949 = "\xc7\xd1\xb1\xdb.txt";
  struct Case {
    const char* why;
    std::string raw, first, second;
    bool shared;  // after the second name
  } cases[] = {
      {"decoded to other text", cp949, cp949, "한글.txt", false},
      {"renamed away and back", "a\\b", "a\\b", "a/b", false},
      {"a long name renamed away", std::string(40, 'x'), std::string(40, 'x'), std::string(40, 'y'), false},
      {"kept apart, then renamed to the stored bytes", cp949, "?", cp949, true},
      {"renamed to the same text", "same.txt", "same.txt", "same.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Entry e;
    e.SetName(c.raw, c.first);
    e.SetPath(c.second);
    EXPECT_EQ(e.Path, c.second);
    EXPECT_EQ(e.RawBytes(), c.raw);
    EXPECT_EQ(e.RawIsPath, c.shared);
    e.SetPath(c.first);
    EXPECT_EQ(e.RawBytes(), c.raw) << "and back";
  }
}

TEST(EntryName, SetNameMayReadTheEntrysOwnTexts) {
  Entry e;
  e.SetName("raw\\name", "raw\\name");
  // The bytes viewed in Path move to RawName before Path changes.
  e.SetName(e.RawBytes(), "raw/name");
  EXPECT_EQ(e.RawBytes(), "raw\\name");
  EXPECT_EQ(e.RawName, "raw\\name");
  // Viewed in RawName, and equal to the new Path: RawName goes.
  e.SetName(e.RawBytes(), "raw\\name");
  EXPECT_TRUE(e.RawIsPath);
  EXPECT_TRUE(e.RawName.empty());
  EXPECT_EQ(e.RawBytes(), "raw\\name");

  // A stored name set by hand, as writers and older code do, reads back as
  // it is.
  Entry plain;
  plain.Path = "p";
  plain.RawName = "r";
  EXPECT_EQ(plain.RawBytes(), "r");
}

}  // namespace
}  // namespace qv::archive

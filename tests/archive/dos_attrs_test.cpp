/*
 * Checks DosAttrs and DosMode against DOS attribute words. DosAttrs turns a word into four flags,
 * with a Unix mode of 0 and a zero creation time. DosMode takes a mode the format already gave and
 * changes it only when the read-only bit is set.
 */
#include "archive/dos_attrs.h"

#include <gtest/gtest.h>

namespace qv::archive {
namespace {

// Each flag comes from its own bit only: a mix-up of two bits, or a flag
// read from the folder or a higher bit, shows in one row.
TEST(DosAttrsTest, EachFlagFromItsOwnBit) {
  // The directory bit with 0x80 and every upper bit set raises no flag, and an all-ones word
  // raises all four, so each flag reads its own bit and no other.
  struct Case {
    uint32_t attributes;
    bool read_only, hidden, system, archive;
  };
  const Case cases[] = {
      {0, false, false, false, false},
      {vfs::kAttrReadOnly, true, false, false, false},
      {vfs::kAttrHidden, false, true, false, false},
      {vfs::kAttrSystem, false, false, true, false},
      {vfs::kAttrArchive, false, false, false, true},
      {vfs::kAttrDirectory | 0x80 | 0xFFFF0000u, false, false, false, false},
      {0xFFFFFFFFu, true, true, true, true},
  };
  for (const Case& c : cases) {
    const Attrs a = DosAttrs(c.attributes);
    EXPECT_EQ(a.ReadOnly, c.read_only) << std::hex << c.attributes;
    EXPECT_EQ(a.Hidden, c.hidden) << std::hex << c.attributes;
    EXPECT_EQ(a.System, c.system) << std::hex << c.attributes;
    EXPECT_EQ(a.Archive, c.archive) << std::hex << c.attributes;
    EXPECT_EQ(a.UnixMode, 0u);
    EXPECT_TRUE(a.CreatedAt.IsZero());
  }
}

// With read-only set, only the write bits go: 0644 becomes 0444, and a kDir 0777 folder becomes
// kDir 0555 with its type bit kept. Hidden, system and archive leave the mode as given.
TEST(DosAttrsTest, ReadOnlyDropsOnlyTheWriteBitsOfWhatTheFormatGives) {
  struct Case {
    uint32_t attributes;
    FileMode writable, want;
  };
  const Case cases[] = {
      {0, 0644, 0644},
      {vfs::kAttrReadOnly, 0644, 0444},
      {vfs::kAttrReadOnly, 0666, 0444},
      {vfs::kAttrReadOnly | vfs::kAttrHidden, 0666, 0444},
      {vfs::kAttrReadOnly, mode::kDir | 0777, mode::kDir | 0555},
      {vfs::kAttrHidden | vfs::kAttrSystem | vfs::kAttrArchive, 0666, 0666},
  };
  for (const Case& c : cases) EXPECT_EQ(DosMode(c.attributes, c.writable), c.want) << std::hex << c.attributes;
}

}  // namespace
}  // namespace qv::archive

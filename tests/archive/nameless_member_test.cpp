#include "archive/nameless_member.h"

#include <gtest/gtest.h>

namespace qv::archive {
namespace {

// A member stored without a name takes the archive's name without its last
// extension, never the archive's own name and never one that names no file.
TEST(NamelessMemberTest, NameFromTheArchive) {
  struct Case {
    const char* archive;
    const char* set_ext;
    const char* name;
  } cases[] = {
      {"noname.7z", ".7z", "noname"},
      {"C:\\backups\\Day.7Z", ".7z", "Day"},
      {"x.tar.7z", ".7z", "x.tar"},
      {"dir/split.7z.001", ".7z", "split"},
      {"nn.zip", ".zip", "nn"},
      {"dir/parts.ZIP.001", ".zip", "parts"},
      // A number after another format's extension is the extension dropped.
      {"parts.zip.001", ".7z", "parts.zip"},
      {"setup.exe", ".7z", "setup"},
      {"noext", ".zip", "noext~"},
      {".hidden", ".7z", ".hidden~"},
      {"dir.v2/noext", ".7z", "noext~"},
      {"", ".7z", "data"},
      {"/", ".zip", "data"},
      // Left empty or only dots: no file could take that name.
      {"...7z", ".7z", "data"},
      {"..zip", ".zip", "data"},
      {"...7z.001", ".7z", "data"},
      {"a..7z", ".7z", "a."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamelessMemberName(c.archive, c.set_ext), c.name) << c.archive;
  }
}

}  // namespace
}  // namespace qv::archive

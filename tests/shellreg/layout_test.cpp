/*
 * Checks the pure parts of shell registration: extension normalisation, the filter built from a
 * list of extensions, program names, command lines and icon references, the icon number of each
 * archive kind, the embedded icon artwork and the resource script's icon lines, and how strings
 * are encoded as registry data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <set>
#include <span>
#include <sstream>
#include <string_view>
#include <utility>

#include "shellreg/archive_kinds.h"
#include "shellreg/layout_internal.h"
#include "shellreg/registry.h"

namespace qv::shellreg {

namespace artwork {
// assets/icons/*.png by name, embedded into this test by the build.
extern const std::span<const std::pair<std::string_view, std::span<const unsigned char>>> kByName;
}  // namespace artwork

namespace {

using namespace detail;

// Spaces are trimmed, letters lower-cased (non-ASCII ones included) and a leading dot added. Input
// that is blank or contains either path separator gives an empty string.
TEST(Layout, NormalizeExt) {
  const std::pair<const char*, const char*> cases[] = {
      {"zip", ".zip"},  {".ZIP", ".zip"}, {"  .zip ", ".zip"}, {".", "."},  {"t a", ".t a"},
      {"", ""},         {"   ", ""},      {"a/b", ""},         {"c\\d", ""}, {"\xC3\x84" "X", ".\xC3\xA4x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeExt(in), want) << in;
}

// Each entry is normalised, then empty results and repeats are dropped, and the remaining terms
// are joined with OR in the order they were first seen. DefaultExts yields eight terms, starting
// with zip and 7z.
TEST(Layout, AppliesToDropsRepeatsAndSkipped) {
  EXPECT_EQ(appliesToExts({"ZIP", " .zip ", ".zip", "a/b", ".7z"}),
            "System.FileName:\"*.zip\" OR System.FileName:\"*.7z\"");
  EXPECT_EQ(appliesToExts({"a/b", "c\\d"}), "");
  EXPECT_EQ(appliesToExts({}), "");
  const std::string all = appliesToExts(DefaultExts);
  EXPECT_EQ(all.rfind("System.FileName:\"*.zip\" OR System.FileName:\"*.7z\"", 0), 0u);
  EXPECT_NE(all.find("OR System.FileName:\"*.tzst\""), std::string::npos);
  size_t terms = 0;
  for (size_t p = all.find("System.FileName"); p != std::string::npos; p = all.find("System.FileName", p + 1)) ++terms;
  EXPECT_EQ(terms, 8u);
}

// A program path containing spaces is quoted before the arguments, and the icon index is written
// negated after a comma. sameDir compares the program's folder with the given folder without
// regard to case or a trailing backslash, so a subfolder or an empty path does not match.
TEST(Layout, NamesAndCommands) {
  EXPECT_EQ(progidFor(".tzst"), "quorvelin.tzst");
  EXPECT_EQ(typeName(".tgz"), "TAR.GZ 압축 파일");
  EXPECT_EQ(typeName(".xyz"), "다온함 압축 파일");
  EXPECT_EQ(commandLine("C:\\A B\\q.exe", "--here -- \"%1\""), "\"C:\\A B\\q.exe\" --here -- \"%1\"");
  EXPECT_EQ(iconRef("C:\\q.exe", 4), "C:\\q.exe,-4");
  EXPECT_TRUE(extractVerbs("").empty());
  EXPECT_EQ(programName("C:\\Program Files\\quorvelin\\quorvelin.exe"), "quorvelin.exe");
  EXPECT_EQ(programName("/opt/q/quorvelin"), "quorvelin");
  EXPECT_TRUE(sameDir("C:\\Tools\\Q.exe", "c:\\tools\\"));
  EXPECT_TRUE(sameDir("C:\\\xC3\x84\\Q.exe", "C:\\\xC3\xA4"));
  EXPECT_FALSE(sameDir("C:\\Tools\\Q.exe", "C:\\Tools\\Sub"));
  EXPECT_FALSE(sameDir("", "C:\\"));
}

// The extension is normalised before lookup, so " .TGZ" and "tgz" both give 4. Unknown, two-part
// or separator-bearing extensions fall back to 1.
TEST(ArchiveKinds, IconByExtension) {
  const std::pair<const char*, int> cases[] = {
      {" .TGZ", 4}, {"tgz", 4},  {".tzst", 4},   {".tar", 4}, {".gz", 5},  {"ZST", 5},    {".zip", 2},
      {".7z", 3},   {".rar", 6}, {".tar.gz", 1}, {"", 1},     {".xyz", 1}, {"a/.zip", 1}, {".z\\ip", 1},
  };
  for (const auto& [ext, id] : cases) EXPECT_EQ(FormatIconID(ext), id) << ext;
}

// The PNG header is read in place: signature letters at bytes 1 to 3, the IHDR chunk type at 12,
// width and height as big-endian 32-bit values at 16 and 20, bit depth at 24 and colour type at
// 25. The size check guarantees that these bytes exist.
TEST(ArchiveKinds, ArtworkIs512SquareRgbaPng) {
  std::set<std::string_view> kinds, drawn;
  for (const ArchiveKind& k : kArchiveKinds) kinds.insert(k.Name);
  for (const auto& [name, png] : artwork::kByName) drawn.insert(name);
  EXPECT_EQ(drawn, kinds) << "assets/icons holds one PNG for each kind, named after it";
  for (const auto& drawing : artwork::kByName) {
    const auto& png = drawing.second;  // a plain reference: clang 14 lambdas cannot capture bindings
    SCOPED_TRACE(std::string(drawing.first));
    ASSERT_GT(png.size(), 33u);
    EXPECT_LT(png.size(), 200u * 1024);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    // Each byte is promoted to int before shifting, and 512 fits easily.
    auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
    EXPECT_EQ(be32(16), 512);
    EXPECT_EQ(be32(20), 512);
    EXPECT_EQ(png[24], 8);  // bits per sample
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

// The window program's icon groups are numbered in its resource script; the
// registration points at them by number, so a group that carries another
// kind's picture shows the wrong icon on every file of that kind.
TEST(ArchiveKinds, ResourceScriptGivesEachKindItsIconNumber) {
  // The expected lines are the program icon plus one per kind. Both lists are sorted, so the order
  // of lines in the script does not matter.
  std::vector<std::pair<int, std::string>> want = {{kProgramIcon, "program.ico"}};
  for (const ArchiveKind& k : kArchiveKinds) want.emplace_back(k.Icon, std::string(k.Name) + ".ico");
  std::ifstream script(QV_RESOURCE_SCRIPT);
  ASSERT_TRUE(script) << QV_RESOURCE_SCRIPT;
  std::vector<std::pair<int, std::string>> got;
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    int number = 0;
    std::string type, file;
    // Only lines that parse as a number, a type and a quoted file name, with type ICON, are
    // collected; all other lines are skipped.
    if (words >> number >> type >> std::quoted(file) && type == "ICON") got.emplace_back(number, file);
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want) << "the icon lines of " << QV_RESOURCE_SCRIPT;
}

// Each string is stored as 16-bit little-endian units followed by a zero unit, and one more zero
// unit ends the list, so an empty list is just two zero bytes.
TEST(RegistryData, MultiStringsNeverReadPastTheData) {
  EXPECT_EQ(EncodeMultiString({}), std::string(2, '\0'));
  const std::string two = EncodeMultiString({"a", "한"});
  EXPECT_EQ(two, std::string("a\0\0\0\x5c\xd5\0\0\0\0", 10));
  EXPECT_EQ(DecodeMultiString(two), (std::vector<std::string>{"a", "한"}));
  // Without the final NULs, cut inside a unit, or of odd length.
  EXPECT_EQ(DecodeMultiString(std::string("a\0b\0", 4)), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(DecodeMultiString(std::string("a\0\0\0b", 5)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(DecodeMultiString(std::string("a", 1)), std::vector<std::string>{});
  EXPECT_EQ(DecodeMultiString(""), std::vector<std::string>{});
  // Decoding stops at the data's end when no terminator is present, so "x" and "y" join into "xy".
  EXPECT_EQ(DecodeString(std::string("x\0y\0", 4)), "xy");
  EXPECT_EQ(DecodeString(EncodeString("값")), "값");
}

}  // namespace
}  // namespace qv::shellreg

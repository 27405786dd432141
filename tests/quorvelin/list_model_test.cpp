/*
 * Tests listModel, which turns a shared flat list of archive entries into display rows. With no
 * filter set it shows a folder view, with folder rows built from the path prefixes under the
 * current folder. While a filter is set it shows a flat view of full names that match. Every check
 * goes through Rows, which prints each row with its folder mark and the index of the entry it
 * carries, so a test sees which entry backs which row. The cases cover path cleaning, merging of
 * names that collide, substring and glob filters with Unicode lower case, a strict weak name
 * order, sorting by column, cell texts, re-decoding raw names, reload and the summary line.
 */
#include "quorvelin/list_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf.h"
#include "quorvelin/list_model_internal.h"

namespace qv::quorvelin {
namespace {

using archive::Entry;

// A hand-built entry: a trailing "/" makes a folder entry (the slash is
// stripped from Path, as readers do).
Entry E(std::string path, int64_t size = 0, int64_t comp = -1, std::string codec = "") {
  // The trailing slash is removed, so E("a/") gives Path "a" with IsDir set; comp defaults to -1,
  // which leaves the packed size unknown.
  Entry e;
  if (!path.empty() && path.back() == '/') {
    e.IsDir = true;
    path.pop_back();
  }
  e.Path = std::move(path);
  e.Size = size;
  e.CompSize = comp;
  e.Codec = std::move(codec);
  return e;
}

listModel Model(std::vector<Entry> es, archive::FormatInfo info = {}) {
  return newListModel(std::make_shared<const std::vector<Entry>>(std::move(es)), std::move(info));
}

// Each visible row as name, "/" for folders, and "#n" for the entry it
// carries (or "#-" for none).
std::vector<std::string> Rows(const listModel& m) {
  std::vector<std::string> out;
  for (int r = 0; r < m.Count(); ++r) {
    // view() gives the listRow behind row r; its entry is -1 for a folder made only from path
    // prefixes.
    const listRow& row = m.view()[static_cast<size_t>(r)];
    out.push_back(m.Text(r, 0) + (row.isDir ? "/" : "") + "#" +
                  (row.entry < 0 ? std::string("-") : std::to_string(row.entry)));
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(ListModel, FolderViewBuildsFoldersFromPrefixes) {
  // Only the top segment shows at the root, and a folder row with no entry of its own leaves every
  // column except the name empty.
  listModel m = Model({E("a/b/c.txt", 5, 3)});
  EXPECT_EQ(Rows(m), (Strings{"a/#-"}));
  for (int col = 1; col < kColumnCount; ++col) EXPECT_EQ(m.Text(0, col), "") << col;
  m.SetFolder("a");
  EXPECT_EQ(Rows(m), (Strings{"b/#-"}));
  // SetFolder drops leading and trailing slashes, so "/a/b/" is stored as "a/b".
  m.SetFolder("/a/b/");
  EXPECT_EQ(Rows(m), (Strings{"c.txt#0"}));
  EXPECT_EQ(m.folder(), "a/b");

  // FolderTree holds only folders: c.txt adds no node, so a/b has no children.
  const folderNode tree = m.FolderTree();
  ASSERT_EQ(tree.Children.size(), 1u);
  EXPECT_EQ(tree.Children[0].Name, "a");
  ASSERT_EQ(tree.Children[0].Children.size(), 1u);
  EXPECT_EQ(tree.Children[0].Children[0].Path, "a/b");
  EXPECT_TRUE(tree.Children[0].Children[0].Children.empty());
}

TEST(ListModel, FileAndFolderOfTheSameNameShowAsOneFolderRow) {
  // A file "a" and a file "a/x": one folder row that carries the file's entry.
  listModel m = Model({E("a", 7, 7), E("a/x", 1, 1)});
  // The merged row is a folder, yet it shows the file's size of 7 B.
  EXPECT_EQ(Rows(m), (Strings{"a/#0"}));
  EXPECT_EQ(m.Text(0, 1), "7 B");
  const folderNode tree = m.FolderTree();
  ASSERT_EQ(tree.Children.size(), 1u);
  EXPECT_EQ(tree.Children[0].Path, "a");
  // Order does not matter: the deeper entry first gives the same row.
  EXPECT_EQ(Rows(Model({E("a/x", 1, 1), E("a", 7, 7)})), (Strings{"a/#1"}));
}

TEST(ListModel, DuplicateNamesShowTheLastEntry) {
  // Rows are keyed by path, so the second d.txt replaces the first and its 2 B shows.
  listModel m = Model({E("d.txt", 1, 1), E("d.txt", 2, 2)});
  EXPECT_EQ(Rows(m), (Strings{"d.txt#1"}));
  EXPECT_EQ(m.Text(0, 1), "2 B");
}

TEST(ListModel, DotAndEmptySegmentsAreCleanedAway) {
  // What tar stores for an archive made from ".", plus a doubled slash and a
  // backslash.
  listModel m = Model({E("./"), E("./a.txt", 1, 1), E("./sub/"), E("./sub/b.txt", 1, 1), E("x//y/./z.txt", 1, 1),
                       E("w\\v.txt", 1, 1)});
  // "." segments, empty segments and backslashes are cleaned away: "./" gives no row, "w\\v.txt"
  // lands under w, and "x//y/./z.txt" under x/y. Folders come before files, each group sorted by
  // name.
  EXPECT_EQ(Rows(m), (Strings{"sub/#2", "w/#-", "x/#-", "a.txt#1"}));
  m.SetFolder("sub");
  EXPECT_EQ(Rows(m), (Strings{"b.txt#3"}));
  m.SetFolder("x");
  EXPECT_EQ(Rows(m), (Strings{"y/#-"}));
  m.SetFolder("x/y");
  EXPECT_EQ(Rows(m), (Strings{"z.txt#4"}));

  m.SetFolder("");
  // PathsUnder returns the entries' original paths, not the cleaned ones: row 0, sub, gathers its
  // own entry and b.txt, while row 3 is just a.txt.
  EXPECT_EQ(m.PathsUnder(0), (Strings{"./sub", "./sub/b.txt"}));
  EXPECT_EQ(m.PathsUnder(3), (Strings{"./a.txt"}));

  const folderNode tree = m.FolderTree();
  Strings top;
  for (const folderNode& n : tree.Children) top.push_back(n.Path);
  EXPECT_EQ(top, (Strings{"sub", "w", "x"}));
  ASSERT_EQ(tree.Children[2].Children.size(), 1u);
  EXPECT_EQ(tree.Children[2].Children[0].Path, "x/y");
  EXPECT_TRUE(tree.Children[2].Children[0].Children.empty());
}

TEST(ListModel, TopEntryInTheFlatViewStandsOnlyForItself) {
  listModel m = Model({E("./"), E("./a.txt", 1, 1)});
  // A filter switches to the flat view, where the "./" entry (Path ".") is its own row and
  // PathsUnder returns only that path, not everything cleaned into the root.
  m.SetFilter(".");
  ASSERT_EQ(Rows(m), (Strings{"./#0", "./a.txt#1"}));
  EXPECT_EQ(m.PathsUnder(0), (Strings{"."}));
}

TEST(ListModel, FlatViewFolderRowsFindTheirEntriesThroughCleanedNames) {
  // A decoded raw name keeps its trailing slash; the reader's Path does not.
  Entry docs = E("docs/");
  docs.RawName = "docs/";
  Entry file = E("docs/a.txt", 1, 1);
  file.RawName = "docs/a.txt";
  listModel m = Model({docs, file, E("other.txt", 1, 1)});
  // With an encoding set, names come from RawName, so the folder keeps its trailing slash and
  // prints as "docs/" plus the folder mark; PathsUnder still links it to docs/a.txt through the
  // cleaned name.
  m.SetEncoding("cp949");
  m.SetFilter("docs");
  ASSERT_EQ(Rows(m), (Strings{"docs//#0", "docs/a.txt#1"}));
  EXPECT_EQ(m.PathsUnder(0), (Strings{"docs", "docs/a.txt"}));
  EXPECT_EQ(m.PathsUnder(1), (Strings{"docs/a.txt"}));
  // other.txt does not contain "docs", so there are only two rows; index 2 and index -1 are out of
  // range and both return nothing.
  EXPECT_EQ(m.PathsUnder(2), Strings{});
  EXPECT_EQ(m.PathsUnder(-1), Strings{});
}

TEST(ListModel, FolderRowsTakeEveryEntryBelowThemInEntryOrder) {
  // "ab/2" shares the letter but not the segment, so folder a gathers only "a" itself and entries
  // under "a/", in list order: a/x/1 (0), a (2), a/3 (4).
  listModel m = Model({E("a/x/1", 1, 1), E("b", 1, 1), E("a/", 0, 0), E("ab/2", 1, 1), E("a/3", 1, 1)});
  ASSERT_EQ(Rows(m), (Strings{"a/#2", "ab/#-", "b#1"}));
  EXPECT_EQ(m.PathsUnder(0), (Strings{"a/x/1", "a", "a/3"}));
  EXPECT_EQ(m.PathsUnder(1), (Strings{"ab/2"}));
}

TEST(ListModel, Filter) {
  const std::vector<Entry> es = {E("a/b/c.txt", 1, 1), E("a/readme.TXT", 1, 1), E("top.txt", 1, 1),
                                 E("a/b/", 0, 0), E("z/[x].bin", 1, 1), E("a/b/d.txt.gz", 1, 1)};
  const struct {
    const char* folder;
    const char* filter;
    Strings rows;
  } cases[] = {
      // Substring, lower-cased both ways, full names.
      {"", "txt", {"a/b/c.txt#0", "a/b/d.txt.gz#5", "a/readme.TXT#1", "top.txt#2"}},
      {"a", "  TXT ", {"a/b/c.txt#0", "a/b/d.txt.gz#5", "a/readme.TXT#1"}},
      {"a/b", "txt", {"a/b/c.txt#0", "a/b/d.txt.gz#5"}},
      // A glob: the whole name, else the last segment.
      {"", "*.TXT", {"a/b/c.txt#0", "a/readme.TXT#1", "top.txt#2"}},
      {"", "a/*/*.txt", {"a/b/c.txt#0"}},
      {"", "*/*", {"a/b/#3", "a/readme.TXT#1", "z/[x].bin#4"}},
      {"", "?.txt", {"a/b/c.txt#0"}},
      {"", "[a-c]*", {"a/b/#3", "a/b/c.txt#0"}},
      {"", "[^a-c]*.txt", {"a/readme.TXT#1", "top.txt#2"}},
      {"", "\\[x\\]*", {"z/[x].bin#4"}},
      {"", "b", {"a/b/#3", "a/b/c.txt#0", "a/b/d.txt.gz#5", "z/[x].bin#4"}},
      // Malformed globs match nothing.
      {"", "[", {}},
      {"", "a[", {}},
      {"", "[]", {}},
      {"", "*x\\", {}},
      // "*" never crosses a "/".
      {"", "a*txt", {}},
  };
  for (const auto& c : cases) {
    listModel m = Model(es);
    m.SetFolder(c.folder);
    // Matches are limited to entries below the current folder, but rows show full paths: folder
    // "a" drops top.txt. Substring "b" also hits z/[x].bin through "bin".
    m.SetFilter(c.filter);
    EXPECT_EQ(Rows(m), c.rows) << "folder " << c.folder << " filter " << c.filter;
  }
}

TEST(ListModel, ClearingTheFilterReturnsToTheFolderView) {
  listModel m = Model({E("a/b.txt", 1, 1), E("c.txt", 1, 1)});
  m.SetFolder("a");
  m.SetFilter("txt");
  EXPECT_EQ(Rows(m), (Strings{"a/b.txt#0"}));
  // Spaces, tabs and the ideographic space U+3000 all trim away; the empty result clears the
  // filter and the folder view of "a" comes back.
  m.SetFilter(" \t\u3000");
  EXPECT_EQ(m.filter(), "");
  EXPECT_EQ(Rows(m), (Strings{"b.txt#0"}));
}

TEST(ListModel, GlobOnAHugeNameStaysFast) {
  const std::string name(64 * 1024, 'a');
  std::string pattern;
  // The name contains no "b", so the pattern can never match, yet a matcher must try many
  // placements of its thirty stars; the two-second bound requires it to avoid trying them all.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "*b";
  listModel m = Model({E(name, 1, 1)});
  const auto start = std::chrono::steady_clock::now();
  m.SetFilter(pattern);
  m.SetFilter(pattern + "/*");
  // A literal pattern longer than the name itself.
  m.SetFilter("*" + name + "b*");
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(m.Count(), 0);
  EXPECT_LT(spent, std::chrono::seconds(2));
}

// Simple lower-case mappings read from the Unicode character database, for a
// few characters whose case is easy to get wrong.
std::map<char32_t, char32_t> LowerMappings() {
  std::map<char32_t, char32_t> out;
  // The file is read from a fixed path on the host; if it is missing the map stays empty and the
  // test's first assertion fails.
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ';')) f.push_back(field);
    // Field 13 holds the simple lowercase mapping; lines without one are skipped.
    if (f.size() < 14 || f[13].empty()) continue;
    out[static_cast<char32_t>(std::stoul(f[0], nullptr, 16))] = static_cast<char32_t>(std::stoul(f[13], nullptr, 16));
  }
  return out;
}

std::string U8(char32_t r) {
  std::string s;
  utf::AppendRune(s, r);
  return s;
}

TEST(ListModel, FilterUsesTheUnicodeLowerCase) {
#ifdef _WIN32
  GTEST_SKIP() << "the character database is read from the native system";
#endif
  const std::map<char32_t, char32_t> lower = LowerMappings();
  ASSERT_FALSE(lower.empty()) << "unicode-data is not installed";
  // İ, final and plain capital sigma, fullwidth A, a Latin capital in the
  // supplement, a Deseret capital (four bytes).
  for (char32_t upper : {U'\u0130', U'\u03A3', U'\uFF21', U'\u00C9', U'\U00010400'}) {
    ASSERT_TRUE(lower.contains(upper)) << static_cast<uint32_t>(upper);
    const std::string upperName = "x" + U8(upper) + "y.txt";
    const std::string lowerText = U8(lower.at(upper));
    listModel m = Model({E(upperName, 1, 1), E("other.txt", 1, 1)});
    // A lowercase substring must find the uppercase name, and a glob that holds the uppercase
    // letter with "?" must match too, so the filter and the names are lowered by the same mapping,
    // including four-byte characters.
    m.SetFilter(lowerText);
    EXPECT_EQ(Rows(m), (Strings{upperName + "#0"})) << static_cast<uint32_t>(upper);
    m.SetFilter("x" + U8(upper) + "?.TXT");
    EXPECT_EQ(Rows(m), (Strings{upperName + "#0"})) << static_cast<uint32_t>(upper);
  }
  // Hangul syllables and final sigma have no lower case of their own.
  EXPECT_FALSE(lower.contains(U'\uD55C'));
  EXPECT_FALSE(lower.contains(U'\u03C2'));
  listModel m = Model({E("한글.txt", 1, 1), E("ς.txt", 1, 1)});
  // Hangul has no case and matches itself; "σ" does not find "ς", because lowering leaves final
  // sigma as it is.
  m.SetFilter("한");
  EXPECT_EQ(Rows(m), (Strings{"한글.txt#0"}));
  m.SetFilter("σ");
  EXPECT_EQ(Rows(m), Strings{});
}

TEST(ListModel, SortFoldersFirstBothWays) {
  listModel m = Model({E("big.bin", 300, 100), E("B/x", 1, 1), E("small.bin", 10, 5), E("a/", 0, 0),
                       E("mid.bin", 100, 100), E("c/y", 1, 1)});
  // Folders always come before files, and their names compare case-insensitively: B sits between a
  // and c.
  EXPECT_EQ(Rows(m), (Strings{"a/#3", "B/#-", "c/#-", "big.bin#0", "mid.bin#4", "small.bin#2"}));
  m.SortBy(1);
  EXPECT_EQ(Rows(m), (Strings{"a/#3", "B/#-", "c/#-", "small.bin#2", "mid.bin#4", "big.bin#0"}));
  m.SortBy(1);
  EXPECT_TRUE(m.desc());
  EXPECT_EQ(Rows(m), (Strings{"c/#-", "B/#-", "a/#3", "big.bin#0", "mid.bin#4", "small.bin#2"}));
  m.SortBy(3);  // ratio: 1/3, 1/2, 1
  // A new column starts ascending, even though the previous column was descending.
  EXPECT_FALSE(m.desc());
  EXPECT_EQ(Rows(m), (Strings{"a/#3", "B/#-", "c/#-", "big.bin#0", "small.bin#2", "mid.bin#4"}));
  m.SortBy(7);  // out of range: nothing
  EXPECT_EQ(m.sortCol(), 3);
  // Sort survives folder and filter changes.
  m.SetFilter("bin");
  // The ratio order survives the flat view: big 1/3, small 1/2, mid 1.
  EXPECT_EQ(Rows(m), (Strings{"big.bin#0", "small.bin#2", "mid.bin#4"}));
}

TEST(ListModel, CaseTwinsOrderByBytesAndKeepTheirOrderDescending) {
  listModel m = Model({E("a.txt", 1, 1), E("A.txt", 1, 1), E("b.txt", 1, 1)});
  // Names that are equal in lower case fall back to byte order, so "A" (0x41) comes before "a"
  // (0x61).
  EXPECT_EQ(Rows(m), (Strings{"A.txt#1", "a.txt#0", "b.txt#2"}));
  m.SortBy(0);
  // Descending reverses the whole key, the byte tie-break included.
  EXPECT_EQ(Rows(m), (Strings{"b.txt#2", "a.txt#0", "A.txt#1"}));
  // In the flat view rows are built in entry order, which ties keep.
  m.SetFilter("txt");
  EXPECT_EQ(Rows(m), (Strings{"b.txt#2", "a.txt#0", "A.txt#1"}));
}

TEST(ListModel, SortKeysForUnknownSizesAndTimes) {
  Entry early = E("early", 5, -1);
  early.ModTime = Time::FromUnix(1000);
  Entry late = E("late", 0, 0);
  late.ModTime = Time::FromUnix(2000);
  Entry none = E("none", 10, 5);
  listModel m = Model({late, none, early});
  m.SortBy(4);
  // An entry with no time sorts first, as if it were the earliest.
  EXPECT_EQ(Rows(m), (Strings{"none#1", "early#2", "late#0"}));
  m.SortBy(3);  // unknown ratios count as 1: late and early tie after 0.5
  EXPECT_EQ(Rows(m), (Strings{"none#1", "late#0", "early#2"}));
}

// Names chosen to break an ordering that mixes lower case with case folding:
// final sigma, dotted capital I, Kelvin sign, invalid UTF-8, empty and
// stacked prefixes.
std::vector<std::string> HostileNames() {
  const std::vector<std::string> atoms = {"ς", "σ", "Σ", "İ", "i", "I", "ı", "K", "k", "\u212A", "ß", "ẞ", "SS",
                                          "\xff", "\xc3", "a", "A", "", "Ａ", "ａ"};
  std::vector<std::string> out;
  for (size_t i = 0; out.size() < 200; ++i) {
    // Each name joins two atoms, or three on every third index, chosen with different strides,
    // which gives 200 names that often repeat or differ only in case.
    out.push_back(atoms[i % atoms.size()] + atoms[(i * 7 + 3) % atoms.size()] +
                  (i % 3 == 0 ? atoms[(i / 3) % atoms.size()] : ""));
  }
  return out;
}

TEST(ListModel, NameOrderIsAStrictWeakOrderingBothWays) {
  const std::vector<std::string> names = HostileNames();
  std::vector<std::string> lowered;
  for (const std::string& n : names) lowered.push_back(utf::ToLower(n));
  std::vector<detail::sortKey> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    keys[i].name = names[i];
    keys[i].lower = lowered[i];
    // Every fifth key is a folder, so the folders-first rule is part of the ordering under test.
    keys[i].isDir = i % 5 == 0;
  }
  const size_t n = keys.size();
  for (bool desc : {false, true}) {
    // lt stores every pairwise answer once, so irreflexivity, asymmetry, transitivity and
    // transitive incomparability are all checked against the same answers; the loop is cubic in n.
    std::vector<std::vector<char>> lt(n, std::vector<char>(n));
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) lt[a][b] = detail::rowBefore(keys[a], keys[b], 0, desc);
    for (size_t a = 0; a < n; ++a) {
      ASSERT_FALSE(lt[a][a]) << desc << " irreflexive " << a;
      for (size_t b = 0; b < n; ++b) {
        ASSERT_FALSE(lt[a][b] && lt[b][a]) << desc << " asymmetric " << a << " " << b;
        for (size_t c = 0; c < n; ++c) {
          if (lt[a][b] && lt[b][c]) {
            ASSERT_TRUE(lt[a][c]) << desc << " transitive " << a << " " << b << " " << c;
          }
          // Incomparability must also be transitive: if a and b are equivalent and b and c are,
          // then a and c must be too, as std::sort requires.
          const bool eqab = !lt[a][b] && !lt[b][a], eqbc = !lt[b][c] && !lt[c][b];
          if (eqab && eqbc) {
            ASSERT_TRUE(!lt[a][c] && !lt[c][a]) << desc << " equivalence " << a << " " << c;
          }
        }
      }
    }
  }
  // The model sorts them without complaint, in the same order.
  std::vector<Entry> es;
  for (const std::string& name : names) es.push_back(E(name, 1, 1));
  listModel m = Model(es);
  // "*" matches every name, so all of them appear in the flat view; each adjacent pair must be in
  // order under rowBefore, first ascending and then descending after SortBy(0) reverses it.
  m.SetFilter("*");
  for (bool desc : {false, true}) {
    ASSERT_EQ(m.desc(), desc);
    for (int r = 1; r < m.Count(); ++r) {
      const std::string prev = m.Text(r - 1, 0), next = m.Text(r, 0);
      const std::string prevLower = utf::ToLower(prev), nextLower = utf::ToLower(next);
      detail::sortKey a{.name = prev, .lower = prevLower}, b{.name = next, .lower = nextLower};
      EXPECT_FALSE(detail::rowBefore(b, a, 0, desc)) << r;
    }
    m.SortBy(0);
  }
}

TEST(ListModel, CellTexts) {
  // The cases are a stored empty file, an unknown packed size, a packed size larger than the
  // original, an encrypted file with and without a codec, and a folder dated at the epoch.
  Entry stored0 = E("empty.txt", 0, 0, "store");
  Entry unknownPacked = E("u.bin", 2048, -1, "lzma");
  Entry grown = E("g.bin", 100, 150, "deflate");
  grown.ModTime = *Time::FromCivil({2024, 3, 5, 14, 7, 59}, 9 * 3600);
  Entry secret = E("s.bin", 10, 5, "aes");
  secret.Encrypted = true;
  Entry secretNoCodec = E("t.bin", 10, 5);
  secretNoCodec.Encrypted = true;
  Entry dir = E("d/", 0, 0, "store");
  dir.ModTime = Time::FromUnix(0);
  listModel m = Model({stored0, unknownPacked, grown, secret, secretNoCodec, dir});
  ASSERT_EQ(Rows(m), (Strings{"d/#5", "empty.txt#0", "g.bin#2", "s.bin#3", "t.bin#4", "u.bin#1"}));
  const struct {
    int row;
    Strings cells;
  } cases[] = {
      {0, {"d", "", "", "", "1970-01-01 00:00", ""}},
      {1, {"empty.txt", "0 B", "0 B", "", "", "store"}},
      {2, {"g.bin", "100 B", "150 B", "150%", "2024-03-05 14:07", "deflate"}},
      {3, {"s.bin", "10 B", "5 B", "50%", "", "aes · 암호"}},
      {4, {"t.bin", "10 B", "5 B", "50%", "", "암호"}},
      {5, {"u.bin", "2.0 KB", "?", "", "", "lzma"}},
  };
  // From the table: a folder shows only its name and time; a ratio needs both sizes known and a
  // non-zero size; an unknown packed size prints "?"; encryption adds a mark after the codec, or
  // stands alone. 2048 B prints as 2.0 KB.
  for (const auto& c : cases) {
    for (int col = 0; col < kColumnCount; ++col) EXPECT_EQ(m.Text(c.row, col), c.cells[col]) << c.row << "," << col;
  }
  // A row or column out of range gives empty text, not a failure.
  EXPECT_EQ(m.Text(6, 0), "");
  EXPECT_EQ(m.Text(-1, 0), "");
  EXPECT_EQ(m.Text(0, 6), "");

  // IconFor returns the row's name and folder flag; row 6 is past the end and gets an empty name
  // with no folder flag.
  const rowIcon dirIcon = m.IconFor(0), fileIcon = m.IconFor(2), outside = m.IconFor(6);
  EXPECT_EQ(dirIcon.name, "d");
  EXPECT_TRUE(dirIcon.folder);
  EXPECT_EQ(fileIcon.name, "g.bin");
  EXPECT_FALSE(fileIcon.folder);
  EXPECT_EQ(outside.name, "");
  EXPECT_FALSE(outside.folder);
}

TEST(ListModel, EncodingDecodesRawNamesAndFallsBackPerEntry) {
  Entry korean = E("?.txt", 1, 1);
  korean.RawName = "\xc7\xd1.txt";  // 한 in CP949
  Entry backslash = E("x/y.txt", 1, 1);
  backslash.RawName = "x\\y.txt";
  Entry noRaw = E("plain.txt", 1, 1);
  listModel m = Model({korean, backslash, noRaw});
  // With no encoding set, the names are the readers' Path values even when RawName is present.
  EXPECT_EQ(m.names(), (Strings{"?.txt", "x/y.txt", "plain.txt"}));
  m.SetFolder("x");
  m.SortBy(1);
  // Only entries with a RawName are re-decoded; the raw backslash becomes "/", so x/y.txt is
  // unchanged. The folder and the sort column are kept.
  m.SetEncoding("cp949");
  EXPECT_EQ(m.names(), (Strings{"한.txt", "x/y.txt", "plain.txt"}));
  EXPECT_EQ(m.folder(), "x");
  EXPECT_EQ(m.sortCol(), 1);
  // An unknown encoding falls back to each entry's Path.
  m.SetEncoding("no-such-encoding");
  EXPECT_EQ(m.names(), (Strings{"?.txt", "x/y.txt", "plain.txt"}));
}

TEST(ListModel, ReloadKeepsTheViewState) {
  listModel m = Model({E("a/1.txt", 1, 1)});
  m.SetFolder("a");
  m.SortBy(2);
  // Reload swaps in the new entries but keeps the folder and sort column, so the new file appears
  // in folder a.
  m.Reload(std::make_shared<const std::vector<Entry>>(std::vector<Entry>{E("a/1.txt", 1, 1), E("a/2.txt", 2, 1)}),
           {});
  EXPECT_EQ(Rows(m), (Strings{"1.txt#0", "2.txt#1"}));
  EXPECT_EQ(m.sortCol(), 2);
  EXPECT_EQ(m.folder(), "a");
}

TEST(ListModel, Summary) {
  std::vector<Entry> es;
  // 1234 entries, so the count shows a thousands separator.
  for (int i = 0; i < 1234; ++i) es.push_back(E(Sprintf("f%d.dat", i), 0, 0));
  es[0].Size = 10 * 1024 * 1024;
  es[0].CompSize = 4 * 1024 * 1024;
  es[1].Size = -1;  // unknown sizes stay out of both sums
  es[1].CompSize = 999;
  es[2] = E("f2.dat/", 50, 50);  // folders stay out too
  archive::FormatInfo zip;
  zip.Name = "zip";
  // Only es[0] has both sizes known and counted: 10 MB to 4 MB is 40%.
  EXPECT_EQ(Model(es, zip).Summary(), "1,234개 항목 · 10.0 MB → 4.0 MB (40%) · zip");

  archive::FormatInfo rar;
  rar.Name = "rar";
  rar.Solid = true;
  rar.Volumes = 3;
  rar.EncryptedNames = true;
  listModel m = Model(es, rar);
  // "f1?.dat" matches f10 to f19, ten rows whose sizes are all zero, so no size part appears;
  // solid, volumes and name encryption each add a part.
  m.SetFilter("f1?.dat");
  EXPECT_EQ(m.Summary(), "10개 항목 (전체 1,234개 중) · rar · 솔리드 · 볼륨 3개 · 파일명 암호화");
  es[12].Size = 200;
  es[12].CompSize = 50;
  m = Model(es, {});
  // f10, f11 and f12 match; only f12 has a size, 200 B to 50 B is 25%, and an empty FormatInfo
  // adds no format part.
  m.SetFilter("f1[012].dat");
  EXPECT_EQ(m.Summary(), "3개 항목 (전체 1,234개 중) · 200 B → 50 B (25%)");
  // No entries leave only the count.
  EXPECT_EQ(Model({}, {}).Summary(), "0개 항목");
}

// A tar inside one compressed stream: its members' stored sizes are their
// whole sizes, so the packed size is the archive file's own.
TEST(ListModel, SummaryOfOneCompressedStream) {
  const std::vector<Entry> es = {E("a.txt", 1200 * 1024, 1200 * 1024), E("b.txt", 500 * 1024, 500 * 1024), E("d/", 0, 0)};
  archive::FormatInfo tgz;
  tgz.Name = "tar.gz";
  listModel m = Model(es, tgz);
  EXPECT_EQ(m.Summary(), "3개 항목 · 1.7 MB · tar.gz");  // the file's size unknown
  m.SetArchiveSize(201 * 1024);
  // SetArchiveSize supplies the packed side: 201 KB of the 1700 KB total is 11.8%, shown as 12%.
  EXPECT_EQ(m.Summary(), "3개 항목 · 1.7 MB → 201.0 KB (12%) · tar.gz");
  // Nothing tells what a part of the stream takes.
  m.SetFilter("a.txt");
  EXPECT_EQ(m.Summary(), "1개 항목 (전체 3개 중) · 1.2 MB · tar.gz");
  // A plain tar's stored sizes are what it takes.
  archive::FormatInfo tar;
  tar.Name = "tar";
  // For plain tar the packed side is the 1.7 MB sum of stored sizes, not the 1800 KB archive size
  // set below.
  m = Model(es, tar);
  m.SetArchiveSize(1800 * 1024);
  EXPECT_EQ(m.Summary(), "3개 항목 · 1.7 MB → 1.7 MB (100%) · tar");
}

TEST(ListModel, Titles) {
  // listTitle keeps only the base name, splitting on backslashes too, and appends a fixed suffix;
  // baseName returns a name that has no separator unchanged.
  EXPECT_EQ(listTitle("C:\\data\\백업.zip"), "백업.zip · 다온함");
  EXPECT_EQ(baseName("/tmp/x/a.tar"), "a.tar");
  EXPECT_EQ(baseName("plain"), "plain");
}

}  // namespace
}  // namespace qv::quorvelin

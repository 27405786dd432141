/*
 * Tests how the layout code picks where an archive is unpacked and what names new outputs get: the
 * archive's base name without extensions and volume numbers, the top-level items of an entry list,
 * the root chosen by each layout with the sentence that explains it, numbered free names for
 * folders and files, and the default path of a new archive. Most tests run against MapFS, an
 * in-memory file system whose existing paths, failing look-ups and path rules are set per case and
 * which counts its Lstat calls so a test can pin how many candidates were tried. The rest use a
 * real temporary folder, to check that deciding creates nothing and that links and non-empty
 * folders are passed over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/layout_internal.h"
#include "app/selector_internal.h"
#include "base/format.h"
#include "support/temp_dir.h"
#include "vfs/safejoin.h"

namespace qv::app {
namespace {

using vfs::PathStyle;

// An in-memory file system with Windows or POSIX path rules: a map of
// existing paths to their kind, a working folder, and paths whose look-up
// or Abs fails.
class MapFS final : public vfs::FileSystem {
 public:
  // style_ picks the path rules used by Abs (IsAbs, Clean, JoinPath); cwd_ is what Getwd and
  // TempDir return and what relative paths are joined to.
  MapFS(PathStyle style, std::string cwd) : style_(style), cwd_(std::move(cwd)) {}

  // Lstat looks a path up by exact string, with no case folding or cleaning, so keys must be
  // spelled as the code under test builds its candidates.
  std::map<std::string, vfs::FileKind> files;
  // A folder missing from this map reads as empty, which is how the tests tell a reusable empty
  // folder from a taken one.
  std::map<std::string, std::vector<std::string>> dir_lists;  // folders with contents
  // The match is by substring, so "/d/x (" makes every numbered candidate of /d/x.txt fail while
  // the plain name still answers.
  std::string fail_lstat;   // an Lstat of a path containing this fails (not "not exist")
  std::string fail_abs;     // an Abs of a path containing this fails
  // When set, every Lstat reports a regular file, so every candidate is taken and a search runs
  // until it reaches its limit.
  bool everything_exists = false;

  // fail_abs is checked before anything else; absolute paths are cleaned, and relative ones are
  // joined to cwd_, which must clean too, since "sub/../out" is expected to come out as
  // /work/here/out.
  qv::Result<std::string> Abs(const std::string& path) override {
    if (!fail_abs.empty() && path.find(fail_abs) != std::string::npos) return NewError("abs failed");
    if (vfs::IsAbs(path, style_)) return vfs::Clean(path, style_);
    return vfs::JoinPath(cwd_, path, style_);
  }
  qv::Result<vfs::FileInfo> Lstat(const std::string& path) override {
    // Counted before any answer, so failing and "not exist" look-ups are included in lstats.
    ++lstats;
    // This error does not wrap ErrNotExist, so callers cannot take the path as free.
    if (!fail_lstat.empty() && path.find(fail_lstat) != std::string::npos) return NewError("access denied");
    vfs::FileInfo fi;
    if (everything_exists) {
      fi.Kind = vfs::FileKind::kRegular;
      return fi;
    }
    auto it = files.find(path);
    // Wrapped with %w so that Is(err, ErrNotExist) holds; this is the only answer that marks a
    // path as free.
    if (it == files.end()) return Errorf("lstat %s: %w", path, ErrNotExist);
    fi.Kind = it->second;
    return fi;
  }
  qv::Result<std::vector<vfs::DirEntry>> ReadDir(const std::string& path) override {
    std::vector<vfs::DirEntry> out;
    // operator[] adds an empty list for a path not given, and each entry carries only a name.
    for (const std::string& name : dir_lists[path]) out.push_back({name, {}, {}});
    return out;
  }
  qv::Result<std::string> Getwd() override { return cwd_; }

  // The methods from here on answer with Unused, except Stat, which goes through Lstat (so links
  // are not followed and the call is counted), and TempDir.
  qv::Result<vfs::FilePtr> Open(const std::string&, vfs::OpenMode, uint32_t) override { return Unused(); }
  qv::Result<vfs::FileInfo> Stat(const std::string& path) override { return Lstat(path); }
  Error Mkdir(const std::string&) override { return Unused(); }
  Error Remove(const std::string&) override { return Unused(); }
  Error RemoveDir(const std::string&) override { return Unused(); }
  Error Rename(const std::string&, const std::string&) override { return Unused(); }
  Error RenameNoReplace(const std::string&, const std::string&) override { return Unused(); }
  qv::Result<uint32_t> Attributes(const std::string&) override { return Unused(); }
  Error SetAttributes(const std::string&, uint32_t) override { return Unused(); }
  Error SetFileMeta(vfs::File&, const vfs::Meta&) override { return Unused(); }
  Error SetPathMeta(const std::string&, const vfs::Meta&) override { return Unused(); }
  qv::Result<int64_t> DiskFree(const std::string&) override { return Unused(); }
  Error Random(std::span<std::byte>) override { return Unused(); }
  qv::Result<std::string> Realpath(const std::string&) override { return Unused(); }
  std::string TempDir() override { return cwd_; }

  // Lstat calls so far, read by the tests to check how many candidates a search looked at.
  int lstats = 0;

 private:
  static Error Unused() { return NewError("not used by the layout"); }
  PathStyle style_;
  std::string cwd_;
};

// A one-byte file entry; the layout code only needs its path and that it is no folder.
archive::Entry File(std::string path) {
  archive::Entry e;
  e.Path = std::move(path);
  e.Size = 1;
  return e;
}

// A folder entry; only IsDir is set, and Mode is left at its default.
archive::Entry Dir(std::string path) {
  archive::Entry e;
  e.Path = std::move(path);
  e.IsDir = true;
  return e;
}

// A value outside the enum is printed with its number rather than refused.
TEST(LayoutTest, Names) {
  EXPECT_EQ(ToString(Layout::kHere), "here");
  EXPECT_EQ(ToString(Layout::kIntoDir), "into-dir");
  EXPECT_EQ(ToString(Layout::kSmart), "smart");
  EXPECT_EQ(ToString(static_cast<Layout>(7)), "Layout(7)");
}

// Extensions are stripped repeatedly from the end ("a.tar.tar" -> "a"), a trailing number of three
// or more digits is taken as a volume number and removed first, and a name that would end up empty
// is kept whole. On Windows both separators, drive-relative paths and share paths are understood.
TEST(ArchiveBaseNameTest, Table) {
  struct Case {
    const char* path;
    const char* want;
    PathStyle style;
  } cases[] = {
      {"data.tar.gz", "data", PathStyle::kPosix},
      {"data.7z.001", "data", PathStyle::kPosix},       // volume number, then extension
      {"DATA.TAR", "DATA", PathStyle::kPosix},
      {"x.TaR.Gz", "x", PathStyle::kPosix},
      {".zip", ".zip", PathStyle::kPosix},              // nothing would remain
      {".tar.gz", ".tar.gz", PathStyle::kPosix},
      {".tar", ".tar", PathStyle::kPosix},
      {"photo.2024", "photo", PathStyle::kPosix},       // four digits are a volume number
      {"v.12", "v", PathStyle::kPosix},                 // two digits are an extension
      {"x.part1.rar", "x.part1", PathStyle::kPosix},
      {"a.tar.001", "a", PathStyle::kPosix},
      {"a.tar.tar", "a", PathStyle::kPosix},
      {"noext", "noext", PathStyle::kPosix},
      {"/in/dir/b.tgz", "b", PathStyle::kPosix},
      {"/in/dir.v2/", "dir", PathStyle::kPosix},
      {"a\\b.zip", "a\\b", PathStyle::kPosix},          // "\" is a name character on POSIX
      {"C:\\in\\a.zip", "a", PathStyle::kWindows},
      {"C:\\in/x.tar.gz", "x", PathStyle::kWindows},
      {"C:a.zip", "a", PathStyle::kWindows},
      {"\\\\host\\share\\s.7z.002", "s", PathStyle::kWindows},
      {"", "", PathStyle::kPosix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(archiveBaseNameWith(c.path, c.style), c.want);
  }
}

// A volume number is a final "." plus at least three digits: "a.01" is kept, ".001" becomes ""
// with Removed set, and "a.001.zip" is untouched because the digits are not last.
TEST(ArchiveBaseNameTest, StripVolumeNumber) {
  struct Case {
    const char* name;
    const char* want;
    bool removed;
  } cases[] = {
      {"a.001", "a", true}, {"a.1234", "a", true}, {".001", "", true}, {"a.01", "a.01", false},
      {"a.00x", "a.00x", false}, {"a.", "a.", false}, {"a", "a", false}, {"a.001.zip", "a.001.zip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stripped s = stripVolumeNumber(c.name);
    EXPECT_EQ(s.Name, c.want);
    EXPECT_EQ(s.Removed, c.removed);
  }
}

// rootOf skips leading separators, "." and empty components; "\" counts as a separator. More is
// set only when a real component follows, so "a///" has none, and ".." anywhere in front yields an
// empty name.
TEST(RootItemsTest, RootOf) {
  struct Case {
    const char* path;
    const char* name;
    bool more;
  } cases[] = {
      {"a/b", "a", true},      {"./a", "a", false},   {"/a/", "a", false},   {"a//", "a", false},
      {"a\\b", "a", true},     {"//.//./a/b/", "a", true}, {"a///", "a", false}, {"..", "", false},
      {"../x", "", false},     {".", "", false},      {"", "", false},       {"/", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RootOf r = rootOf(c.path);
    EXPECT_EQ(r.Name, c.name);
    EXPECT_EQ(r.More, c.more);
  }
}

// Matched counts all 9 entries, but the tool-made names (matched without case) and "./" (an empty
// root) give no item. "README.txt" and "readme.TXT/notes.txt" fold into one item, and so do "Ünï"
// and "ünÏ", so folding goes beyond ASCII.
TEST(RootItemsTest, NoiseAndCaseFolding) {
  const std::vector<archive::Entry> entries = {
      File("README.txt"), File("__MACOSX/._a"), File(".DS_Store"), File("Thumbs.db"), File("DESKTOP.INI"),
      File("readme.TXT/notes.txt"), File("Ünï/a"), File("ünÏ/b"), File("./"),
  };
  const RootItems r = rootItems(entries, Selector());
  EXPECT_EQ(r.Matched, 9);
  ASSERT_EQ(r.Items.size(), 2u);
  EXPECT_EQ(rootName(entries, r.Items[0]), "README.txt");  // written as at its first occurrence
  EXPECT_TRUE(r.Items[0].IsDir);            // something lies below its second spelling
  EXPECT_EQ(rootName(entries, r.Items[1]), "Ünï");
  EXPECT_TRUE(isNoiseRoot(""));
  // Noise names match whole, not as prefixes.
  EXPECT_FALSE(isNoiseRoot("thumbs.db.bak"));
}

// Many top-level names, each met again later in another case and in a
// scattered order: every name is one item, in the order and the spelling of
// its first appearance, and a folder only when one of its spellings has
// something below it or is a folder. The names come first sorted (as many
// listings are) or scattered. The count is large enough that looking each
// entry up among the names seen so far would take most of a minute.
TEST(RootItemsTest, ManyNamesKeepTheirFirstAppearance) {
  // 60,000 names with three more spellings each make about 140,000 entries, so a look-up that
  // scans earlier names would cost billions of comparisons.
  constexpr int kNames = 60'000;
  for (const int step : {1, 7919}) {  // 7919 is prime: a permutation
    SCOPED_TRACE(step);
    std::vector<int> first(kNames);
    // 7919 shares no factor with 60000, so i*7919 mod 60000 visits each name once: i=1 gives 7919,
    // i=8 gives 63352-60000=3352.
    for (int i = 0; i < kNames; ++i) first[i] = static_cast<int>((int64_t{i} * step) % kNames);
    std::vector<archive::Entry> entries;
    entries.reserve(3 * kNames);
    for (int n : first) entries.push_back(File(Sprintf("Name%06d", n)));
    // Later spellings come in reverse order: every third name in upper case with a file below it,
    // every fifth as a folder entry in lower case, and every second as a "./" file, which alone
    // does not make a folder.
    for (int i = kNames - 1; i >= 0; --i) {
      if (i % 3 == 0) entries.push_back(File(Sprintf("NAME%06d/below.txt", i)));
      if (i % 5 == 0) entries.push_back(Dir(Sprintf("name%06d/", i)));
      if (i % 2 == 0) entries.push_back(File(Sprintf("./name%06d", i)));
    }
    const RootItems r = rootItems(entries, Selector());
    // Matched counts every entry, repeated spellings included, not just distinct names.
    EXPECT_EQ(r.Matched, static_cast<int>(entries.size()));
    ASSERT_EQ(r.Items.size(), static_cast<size_t>(kNames));
    for (int pos = 0; pos < kNames; ++pos) {
      const int n = first[pos];
      ASSERT_EQ(rootName(entries, r.Items[pos]), Sprintf("Name%06d", n)) << pos;
      ASSERT_EQ(r.Items[pos].IsDir, n % 3 == 0 || n % 5 == 0) << n;
    }
  }
}

// The smart layout over typical entry sets: the root, and the sentence that
// tells why.
class SmartRootTest : public ::testing::Test {
 protected:
  // dest lies under a fresh temporary folder and is not created; the archive name gives "photos"
  // as the base for any folder the layout makes.
  testutil::TempDir tmp;
  std::string dest = tmp.Join("out");
  std::string archive = tmp.Join("photos.zip");

  // Goes through resolveRoot without a file system argument, so the real disk under tmp is
  // consulted; NFC normalisation is switched on for every case.
  qv::Result<RootChoice> Resolve(const std::vector<archive::Entry>& entries, Layout layout = Layout::kSmart,
                                 bool flat = false, const Selector& sel = Selector()) {
    RootOptions o;
    o.Dest = dest;
    o.Layout = layout;
    o.Flat = flat;
    o.NormalizeNFC = true;
    return resolveRoot(archive, entries, sel, o);
  }
  std::string Below(const std::string& name) const { return vfs::JoinPath(dest, name); }
};

// One top folder or one top file is unpacked straight into dest, while several items, or only
// tool-made ones, get a "photos" folder. With flat, the number of files decides: two files get a
// folder, one does not, although its note still names its top folder.
TEST_F(SmartRootTest, Table) {
  struct Case {
    const char* why;
    std::vector<archive::Entry> entries;
    bool flat;
    const char* folder;  // nullptr: the destination itself
    std::string note;
  };
  const Case cases[] = {
      {"one top folder", {File("trip/a.jpg"), File("trip/b.jpg")}, false, nullptr,
       "아카이브가 `trip` 폴더 하나로 묶여 있습니다 — 폴더를 더 만들지 않습니다"},
      {"one folder entry", {Dir("empty/")}, false, nullptr,
       "아카이브가 `empty` 폴더 하나로 묶여 있습니다 — 폴더를 더 만들지 않습니다"},
      {"one top file", {File("a.txt"), File("__MACOSX/._a.txt")}, false, nullptr,
       "최상위가 파일 하나(`a.txt`)입니다 — 폴더를 만들지 않습니다"},
      {"several items", {File("a.txt"), File("b.txt"), File("__MACOSX/._a.txt")}, false, "photos",
       "최상위 항목이 2개입니다 — `photos` 폴더를 만들어 풉니다"},
      {"folder and file", {File("d/x"), File("b.txt")}, false, "photos",
       "최상위 항목이 2개입니다 — `photos` 폴더를 만들어 풉니다"},
      {"only tool-made", {File("__MACOSX/x"), File("Thumbs.db")}, false, "photos",
       "최상위가 도구가 만든 항목뿐입니다 — `photos` 폴더에 풉니다"},
      {"nothing", {}, false, nullptr, "아카이브에 풀 항목이 없습니다"},
      {"case folded", {File("README.txt"), File("readme.TXT/notes.txt")}, false, nullptr,
       "아카이브가 `README.txt` 폴더 하나로 묶여 있습니다 — 폴더를 더 만들지 않습니다"},
      {"dotted and rooted paths", {File("./trip/a"), File("/trip/b"), File("trip\\c")}, false, nullptr,
       "아카이브가 `trip` 폴더 하나로 묶여 있습니다 — 폴더를 더 만들지 않습니다"},
      {"flat with many files", {Dir("trip/"), File("trip/a.jpg"), File("trip/b.jpg")}, true, "photos",
       "--flat 으로 파일이 전부 최상위로 나옵니다 — `photos` 폴더를 만들어 풉니다"},
      {"flat with one file", {Dir("trip/"), File("trip/a.jpg")}, true, nullptr,
       "아카이브가 `trip` 폴더 하나로 묶여 있습니다 — 폴더를 더 만들지 않습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = Resolve(c.entries, Layout::kSmart, c.flat);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Root, c.folder ? Below(c.folder) : dest);
    EXPECT_EQ(got->Note, c.note);
  }
  // Deciding creates nothing.
  EXPECT_FALSE(std::filesystem::exists(dest));
}

// Only selected entries count: with just "a" selected there is one top folder, so the root is
// dest.
TEST_F(SmartRootTest, LooksOnlyAtSelectedEntries) {
  const std::vector<archive::Entry> entries = {File("a/x"), File("b/y"), File("c.txt")};
  auto only_a = newSelector({}, {"a"});
  ASSERT_TRUE(only_a.ok());
  auto got = Resolve(entries, Layout::kSmart, false, *only_a);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, dest);

  auto none = NewSelector({"zzz"});
  ASSERT_TRUE(none.ok());
  got = Resolve(entries, Layout::kSmart, false, *none);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Note, "아카이브에 풀 항목이 없습니다");

  // Flat counts selected files only.
  got = Resolve(entries, Layout::kSmart, true, *only_a);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, dest);
}

// kHere and an unknown layout both return dest unchanged with an empty note.
TEST_F(SmartRootTest, HereAndUnknownLayoutsUseTheDestination) {
  for (Layout l : {Layout::kHere, static_cast<Layout>(7)}) {
    auto got = Resolve({File("a"), File("b")}, l);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->Root, dest);
    EXPECT_EQ(got->Note, "");
  }
}

// "photos" holds a file, so it is skipped, and the empty "photos (2)" is reused; the note names
// both. Once (2) is filled and (3) is a regular file, the search goes on to (4), and the smart
// layout puts its own reason in front of the same numbering.
TEST_F(SmartRootTest, IntoDirNumbersTakenFolders) {
  std::filesystem::create_directories(Below("photos"));
  std::ofstream(Below("photos/keep.txt")) << "x";
  std::filesystem::create_directories(Below("photos (2)"));  // empty: reused
  auto got = Resolve({File("trip/a")}, Layout::kIntoDir);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Root, Below("photos (2)"));
  EXPECT_EQ(got->Note, "`photos` 가 비어 있지 않아 `photos (2)` 에 풉니다");

  std::ofstream(Below("photos (2)/x")) << "x";
  std::ofstream(Below("photos (3)")) << "a file, not a folder";
  got = Resolve({File("a"), File("b")}, Layout::kSmart);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, Below("photos (4)"));
  EXPECT_EQ(got->Note, "최상위 항목이 2개입니다 — `photos` 가 비어 있지 않아 `photos (4)` 에 풉니다");

  got = Resolve({File("a"), File("b")}, Layout::kSmart, true);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Note, "--flat 으로 파일이 전부 최상위로 나옵니다 — `photos` 가 비어 있지 않아 `photos (4)` 에 풉니다");
}

// An empty folder of the plain name is reused, and then no note is given.
TEST_F(SmartRootTest, IntoDirReusesAnEmptyFolderOfThePlainName) {
  std::filesystem::create_directories(Below("photos"));
  auto got = Resolve({File("a")}, Layout::kIntoDir);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, Below("photos"));
  EXPECT_EQ(got->Note, "");
}

#ifndef _WIN32
// A link to a folder is passed over even though its target is empty, so the numbered name is used.
TEST_F(SmartRootTest, IntoDirNeverReusesALink) {
  std::filesystem::create_directories(dest);
  std::filesystem::create_directories(tmp.Join("elsewhere"));
  std::filesystem::create_directory_symlink(tmp.Join("elsewhere"), Below("photos"));
  auto got = Resolve({File("a")}, Layout::kIntoDir);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, Below("photos (2)"));
}
#endif

// A device name such as CON is rewritten but stays directly in dest; ".tar.gz" is kept whole, as
// in the base-name table.
TEST_F(SmartRootTest, ArchiveNamesBecomeSafeFolderNames) {
  archive = tmp.Join("CON.zip");  // a device name is rewritten, not refused
  auto got = Resolve({File("a")}, Layout::kIntoDir);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_NE(got->Root, Below("CON"));
  EXPECT_EQ(vfs::Dir(got->Root), dest);

  archive = tmp.Join(".tar.gz");
  got = Resolve({File("a")}, Layout::kIntoDir);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, Below(".tar.gz"));

  // Names with nothing usable left fall back to "extracted".
  for (const char* name : {"..zip", "...zip", ".001"}) {  // nothing usable is left of these names
    SCOPED_TRACE(name);
    archive = tmp.Join(name);
    got = Resolve({File("a")}, Layout::kIntoDir);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Root, Below("extracted"));
  }

  // A control character is refused: the error wraps ErrControlChar, and rfind(..., 0) == 0 checks
  // that the message begins with the prefix quoting the escaped name.
  archive = tmp.Join("bad\x01name.zip");
  got = Resolve({File("a")}, Layout::kIntoDir);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), vfs::ErrControlChar));
  EXPECT_EQ(got.error().Message().rfind("출력 폴더 이름을 만들 수 없다 (\"bad\\x01name\"): ", 0), 0u)
      << got.error().Message();
}

// With an empty Dest, the root is the working folder of the given file system; a relative Dest is
// made absolute and cleaned through fs.Abs.
TEST_F(SmartRootTest, DestinationIsMadeAbsolute) {
  RootOptions o;
  o.Layout = Layout::kHere;
  MapFS fs(PathStyle::kPosix, "/work/here");
  auto got = resolveRoot(archive, {}, Selector(), o, fs);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, "/work/here");

  o.Dest = "sub/../out";
  got = resolveRoot(archive, {}, Selector(), o, fs);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Root, "/work/here/out");

  // When Abs fails, resolveRoot fails rather than going on with the relative path.
  fs.fail_abs = "out";
  EXPECT_FALSE(resolveRoot(archive, {}, Selector(), o, fs).ok());
}

// /w/data is a file and (2) a non-empty folder; the failing Lstat of (3) ends uniqueDir with that
// error unchanged, unlike uniqueName, which counts it as taken.
TEST(UniqueDirTest, Failures) {
  MapFS fs(PathStyle::kPosix, "/w");
  fs.fail_lstat = "/w/data (3)";
  fs.files["/w/data"] = vfs::FileKind::kRegular;
  fs.files["/w/data (2)"] = vfs::FileKind::kDir;
  fs.dir_lists["/w/data (2)"] = {"x"};
  auto got = uniqueDir("/w/data", fs);
  ASSERT_FALSE(got.ok());  // a candidate that cannot be looked at ends the search
  EXPECT_EQ(got.error().Message(), "access denied");

  MapFS full(PathStyle::kPosix, "/w");
  full.everything_exists = true;
  // When every name is taken, uniqueDir gives up after exactly 999 look-ups; the count pins that
  // limit.
  got = uniqueDir("/w/data", full);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "출력 폴더 이름을 정할 수 없다: /w/data");
  EXPECT_EQ(full.lstats, 999);
}

TEST(UniqueNameTest, Table) {
  struct Case {
    const char* path;
    std::vector<std::string> taken;
    const char* want;
    PathStyle style;
  } cases[] = {
      {"/d/x.txt", {"/d/x (2).txt"}, "/d/x (3).txt", PathStyle::kPosix},
      {"/d/noext", {}, "/d/noext (2)", PathStyle::kPosix},
      {"/d/a.b/c", {}, "/d/a.b/c (2)", PathStyle::kPosix},      // the dot of a folder is not an extension
      {"/d/x.tar.gz", {}, "/d/x.tar (2).gz", PathStyle::kPosix},
      {"C:\\a.b\\c", {}, "C:\\a.b\\c (2)", PathStyle::kWindows},
      {"C:\\d/x.zip", {}, "C:\\d/x (2).zip", PathStyle::kWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MapFS fs(c.style, "/");
    for (const std::string& t : c.taken) fs.files[t] = vfs::FileKind::kRegular;
    auto got = uniqueName(c.path, fs, c.style);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
}

// A candidate that cannot be looked at counts as taken, and a long run of
// them ends the search with the last error; numbers run on as far as there
// are numbers, with no bound below that.
TEST(UniqueNameTest, UnreadableCountsAsTakenAndNumbersRunOut) {
  MapFS fs(PathStyle::kPosix, "/");
  // Only (2) is unreadable, so it is passed over like a taken name and (3) is returned.
  fs.fail_lstat = "x (2)";
  auto got = uniqueName("/d/x.txt", fs, PathStyle::kPosix);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "/d/x (3).txt");

  MapFS unreadable(PathStyle::kPosix, "/");
  // Every numbered candidate fails, so the search stops after 100 Lstat calls in all, and its
  // message carries the last error.
  unreadable.fail_lstat = "/d/x (";
  got = uniqueName("/d/x.txt", unreadable, PathStyle::kPosix);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "이름을 바꿀 수 없다: /d/x.txt: access denied");
  EXPECT_EQ(unreadable.lstats, 100);

  MapFS full(PathStyle::kPosix, "/");
  full.everything_exists = true;
  // Starting two below UINT64_MAX, the candidates UINT64_MAX-2, -1 and UINT64_MAX are tried (3
  // look-ups) and the count does not wrap; with no look-up error, the message has no cause.
  auto last = numberedName("/d/x.txt", UINT64_MAX - 2, full, PathStyle::kPosix);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().Message(), "이름을 바꿀 수 없다: /d/x.txt");
  EXPECT_EQ(full.lstats, 3);

  MapFS wide(PathStyle::kPosix, "/");
  // 11,999 taken names ((2) to (12000)) do not trip the limit on unreadable candidates, so taken
  // names alone never end the search.
  for (int n = 2; n <= 12000; ++n) wide.files[Sprintf("/d/x (%d).txt", n)] = vfs::FileKind::kRegular;
  got = uniqueName("/d/x.txt", wide, PathStyle::kPosix);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "/d/x (12001).txt");
}

// A run's numbers start after the last one given for the name, spelled in
// any case where the file system folds it, and still pass over names taken
// since.
TEST(UniqueNameTest, RunNumbersGoOnFromTheLastGiven) {
  MapFS fs(PathStyle::kPosix, "/");
  // NameNumbers remembers the last number it gave for each name and starts the next search after
  // it.
  NameNumbers numbers(fs);
  auto next = [&](const char* path) {
    auto got = numbers.Next(path);
    return got.ok() ? *got : got.error().Message();
  };
  EXPECT_EQ(next("/d/x.txt"), "/d/x (2).txt");
  fs.files["/d/x (3).txt"] = vfs::FileKind::kRegular;
  const int before = fs.lstats;
  // (3) was made after the last answer, so (3) and then (4) are looked at: two look-ups. The next
  // call starts at (5) and needs one.
  EXPECT_EQ(next("/d/x.txt"), "/d/x (4).txt");
  EXPECT_EQ(fs.lstats - before, 2);
  EXPECT_EQ(next("/d/x.txt"), "/d/x (5).txt");
  EXPECT_EQ(fs.lstats - before, 3);
  EXPECT_EQ(next("/d/y.txt"), "/d/y (2).txt");
  // Another spelling is another name only where case counts.
  EXPECT_EQ(next("/d/X.TXT"), fs.Limits().FoldsCase ? "/d/X (6).TXT" : "/d/X (2).TXT");
}

// One input gets an archive beside it named after it with its last extension replaced, folders
// included ("my.photos" -> "my.zip"). Inputs sharing a folder, compared without case and spelled
// as the first, give that folder's name; different folders, a drive root, a share root or an input
// Abs cannot resolve give the fallback name in the first input's folder.
TEST(DefaultArchivePathTest, WindowsTable) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> existing;
    const char* want;
  } cases[] = {
      {{"C:\\docs\\report.final.docx"}, {}, "C:\\docs\\report.final.zip"},
      {{"C:\\docs\\a.txt", "C:\\docs\\b.txt"}, {}, "C:\\docs\\docs.zip"},
      {{"C:\\docs\\a.txt", "D:\\b.txt"}, {}, "C:\\docs\\압축.zip"},
      {{"C:\\docs\\a.txt", "C:\\docs\\b.txt"}, {"C:\\docs\\docs.zip"}, "C:\\docs\\docs (2).zip"},
      {{"C:\\a.txt", "C:\\b.txt"}, {}, "C:\\압축.zip"},
      {{"C:\\docs"}, {}, "C:\\docs.zip"},
      {{"C:\\my.photos"}, {}, "C:\\my.zip"},
      {{"C:\\"}, {}, "C:\\압축.zip"},                        // a drive root has no name of its own
      {{"C:\\home\\.profile"}, {}, "C:\\home\\.profile.zip"},
      {{"C:\\Docs\\a.txt", "c:\\docs\\B.txt"}, {}, "C:\\Docs\\Docs.zip"},  // folders compared without case
      {{"a.txt", "b.txt"}, {}, "C:\\work\\work.zip"},        // relative to the working folder
      {{"C:\\docs\\a.txt", "bad\\b.txt"}, {}, "C:\\docs\\압축.zip"},  // an input that cannot be made absolute
      {{"\\\\srv\\share\\a.txt", "\\\\srv\\share\\b.txt"}, {}, "\\\\srv\\share\\압축.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.front());
    MapFS fs(PathStyle::kWindows, "C:\\work");
    // Only the case whose input contains "bad" is affected; there the other input still resolves,
    // so the call succeeds.
    fs.fail_abs = "bad";
    for (const std::string& e : c.existing) fs.files[e] = vfs::FileKind::kRegular;
    auto got = defaultArchivePathWith(c.inputs, ".zip", fs, PathStyle::kWindows);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// An extension given without a dot gets one; no inputs, or a sole input whose Abs fails, end in an
// error, the latter passed on as it is.
TEST(DefaultArchivePathTest, ExtensionAndFailures) {
  MapFS fs(PathStyle::kWindows, "C:\\work");
  auto got = defaultArchivePathWith({"C:\\x\\a.txt"}, "7z", fs, PathStyle::kWindows);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "C:\\x\\a.7z");

  got = defaultArchivePathWith({}, ".zip", fs, PathStyle::kWindows);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "압축할 것을 하나도 받지 못했다");

  fs.fail_abs = "bad";
  got = defaultArchivePathWith({"bad.txt"}, ".zip", fs, PathStyle::kWindows);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "abs failed");

  // A candidate that cannot be looked at is numbered like a taken one, giving "a (2).zip".
  fs.fail_lstat = "a.zip";  // cannot be looked at: numbered like a taken one
  got = defaultArchivePathWith({"C:\\x\\a.txt"}, ".zip", fs, PathStyle::kWindows);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "C:\\x\\a (2).zip");
}

// The same rules through DefaultArchivePath on the real disk: a.zip exists, so the next free name
// is "a (2).zip" beside a.txt.
TEST(DefaultArchivePathTest, RealFolder) {
  testutil::TempDir tmp;
  std::ofstream(tmp.Join("a.txt")) << "a";
  std::ofstream(tmp.Join("a.zip")) << "taken";
  auto got = DefaultArchivePath({tmp.Join("a.txt")}, ".zip");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, vfs::JoinPath(tmp.path().string(), "a (2).zip"));
}

}  // namespace
}  // namespace qv::app

/*
 * Tests how a Meta record becomes basic-information fields and file times, how MetaOf reads a
 * FileInfo, the NeedsMotW extension list, and how SetMeta, SetMetaPath, setAttrsPath and the
 * Zone.Identifier functions act on real files. The pure tests compare values. MetaDiskTest creates
 * files in a scratch folder and reads the results back with Stat, Attributes or the system's stat.
 * A zero field in Meta leaves that property alone, and several tests check that no call or change
 * follows from one. Windows and POSIX differ in time precision, attributes and streams, so checks
 * split on _WIN32, and some are skipped under Wine.
 */
#include "vfs/meta.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "vfs/fault_fs.h"
#include "vfs/path.h"

namespace qv::vfs {
namespace {

// The Unix epoch in 100-ns ticks since 1601, as the check that fileTime(Time::FromUnix(0)) equals
// it confirms.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

#ifdef _WIN32
// Wine keeps the archive attribute on every file and no creation time, so
// the tests look at those two only on Windows itself.
bool UnderWine() {
  // ntdll is loaded in every Windows process, so GetModuleHandleW finds it without loading
  // anything, and only Wine's ntdll exports wine_get_version.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

struct InfoCase {
  Meta m;
  BasicInfo want;
  const char* why;
};

TEST(MetaTest, BasicInfoRecord) {
  const Time t2001 = Time::FromUnix(981173106, 123456789);  // 2001-02-03 04:05:06.123456789 UTC
  // 981173106 s gives 9811731060000000 ticks, and 123456789 ns gives 1234567 more, with the last
  // 89 ns dropped.
  const uint64_t t2001_ticks = kUnixEpochTicks + 9811731061234567ull;
  // One second before the earliest instant a file time can hold.
  const Time before1601 = Time::FromUnix(-kFileTimeEpochOffset - 1);
  const Time far_future = Time::FromUnix(int64_t{1} << 40);  // nanoseconds since 1970 no longer fit 64 bits
  const InfoCase cases[] = {
      {Meta{}, {}, "zero Meta: nothing"},
      {Meta{.UnixMode = 0644}, {}, "Unix mode alone: nothing"},
      {Meta{.ModTime = t2001}, {0, 0, t2001_ticks, 0}, "modification time only, truncated to 100 ns"},
      {Meta{.ModTime = Time::FromUnix(0)}, {0, 0, kUnixEpochTicks, 0}, "1970-01-01 is an ordinary instant"},
      {Meta{.ModTime = t2001, .AccessTime = t2001, .CreateTime = t2001},
       {t2001_ticks, t2001_ticks, t2001_ticks, 0},
       "all three times"},
      {Meta{.ReadOnly = true, .Hidden = true, .System = true}, {0, 0, 0, 0x7}, "flags"},
      {Meta{.Hidden = true}, {0, 0, 0, 0x2}, "hidden alone"},
      {Meta{.ModTime = before1601, .Hidden = true}, {0, 0, 0, 0x2}, "a time before 1601 is left alone, the flag stays"},
      {Meta{.ModTime = far_future, .ReadOnly = true}, {0, 0, 0, 0x1}, "a time past the range does not overflow"},
      {Meta{.ModTime = far_future}, {}, "nothing left to set"},
  };
  for (const InfoCase& c : cases) {
    // A zero field stands for a property left as it is, and Empty is compared too, so a record
    // with nothing to set is recognised as such.
    const BasicInfo got = basicInfoOf(c.m);
    EXPECT_EQ(got.CreationTime, c.want.CreationTime) << c.why;
    EXPECT_EQ(got.LastAccessTime, c.want.LastAccessTime) << c.why;
    EXPECT_EQ(got.LastWriteTime, c.want.LastWriteTime) << c.why;
    EXPECT_EQ(got.FileAttributes, c.want.FileAttributes) << c.why;
    EXPECT_EQ(got.Empty(), c.want.Empty()) << c.why;
  }
  // IsZero counts UnixMode even though basicInfoOf ignores it, so a Meta holding only a mode is
  // not zero yet yields an empty record.
  EXPECT_TRUE(Meta{}.IsZero());
  EXPECT_FALSE(Meta{.UnixMode = 0644}.IsZero());
}

TEST(MetaTest, FileTimeConversions) {
  EXPECT_EQ(fileTime(Time()), 0u);
  EXPECT_EQ(fileTime(Time::FromUnix(0)), kUnixEpochTicks);
  // -1 s plus 999999999 ns is 1 ns before 1970, a hundredth of a tick; truncating the ticks since
  // 1601 lands one tick below the epoch.
  EXPECT_EQ(fileTime(Time::FromUnix(-1, 999999999)), kUnixEpochTicks - 1);  // toward zero in ticks
  EXPECT_TRUE(fromFiletime(0).IsZero());
  EXPECT_EQ(fromFiletime(kUnixEpochTicks), Time::FromUnix(0));
  // 12345678901234567 ticks leave 1234567 ticks past the whole second, so the round trip also
  // checks sub-second precision.
  const Time back = fromFiletime(kUnixEpochTicks + 12345678901234567ull);
  EXPECT_EQ(fileTime(back), kUnixEpochTicks + 12345678901234567ull);
  EXPECT_EQ(back.Offset(), LocalOffsetAt(back.Unix()));  // shown in local time
}

TEST(MetaTest, MetaOfInformation) {
  FileInfo info;
  info.ModTime = Time::FromUnix(100);
  info.CreateTime = Time::FromUnix(50);
  info.AccessTime = Time::FromUnix(200);
  // Read-only 0x1 and system 0x4 are set and hidden 0x2 is clear, matching the flag bits of the
  // BasicInfo cases.
  info.WinAttributes = 0x20 | 0x4 | 0x1;
  Meta plain = MetaOf(info);  // without the Windows data only the modification time counts
  EXPECT_EQ(plain.ModTime, Time::FromUnix(100));
  EXPECT_TRUE(plain.CreateTime.IsZero());
  EXPECT_FALSE(plain.ReadOnly);

  // With HasWinData the creation and access times and the attribute bits come through, and
  // UnixMode stays 0.
  info.HasWinData = true;
  const Meta m = MetaOf(info);
  EXPECT_EQ(m.ModTime, Time::FromUnix(100));
  EXPECT_EQ(m.CreateTime, Time::FromUnix(50));
  EXPECT_EQ(m.AccessTime, Time::FromUnix(200));
  EXPECT_TRUE(m.ReadOnly);
  EXPECT_FALSE(m.Hidden);
  EXPECT_TRUE(m.System);
  EXPECT_EQ(m.UnixMode, 0u);
}

TEST(MetaTest, NeedsMotW) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"setup.EXE", true}, {"a.7z", true},       {"x.lnk", true},     {"report.PdF", true},  {"dir/a.docm", true},
      {"m.psm1", true},    {"db.accdb", true},   {"k.egg", true},     {"k.alz", true},       {"d.vhdx", true},
      {".exe", true},      {"archive.tar.gz", false}, {"README", false}, {"name.", false},  {"a.exe.txt", false},
      {"C:\\dir.exe\\file", false}, {"notes.txt", false}, {"a.exee", false}, {"", false},
      // Launchers, add-ins and queries that Windows runs or opens with code,
      // the longest of them well past five characters.
      {"a.pif", true},     {"a.scf", true},      {"a.wsc", true},     {"patch.MSP", true},   {"a.xll", true},
      {"a.xlam", true},    {"a.ppam", true},     {"q.iqy", true},     {"sheet.slk", true},   {"app.jnlp", true},
      {"tool.appref-ms", true}, {"tool.application", true}, {"x.SettingContent-ms", true},
      {"docs.library-ms", true}, {"x.settingcontent-msx", false}, {"x.applications", false}, {"x.ms", false},
      {"dir.settingcontent-ms/file", false},
  };
  // Only the last extension of the last path element counts, compared without case: a folder's
  // ".exe", a ".txt" after ".exe", and longer or shorter neighbours of listed names all give
  // false.
  for (const Case& c : cases) EXPECT_EQ(NeedsMotW(c.path), c.want) << c.path;
}

class MetaDiskTest : public ::testing::Test {
 protected:
  // Gives the owner write permission back on every entry, so read-only files left by a test don't
  // block the scratch folder's removal; errors go to ec and are ignored.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path(), ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // Creates an empty file exclusively under the scratch folder and closes it when the handle
  // leaves scope; the path is returned even if creation failed, which the EXPECT records.
  std::string NewFile(const std::string& name) {
    const std::string p = JoinPath(Clean(dir_.Join("")), name);
    auto f = OpenFile(p, OpenMode::kCreateNew);
    EXPECT_TRUE(f.ok());
    return p;
  }
  // Returns 0 when the query fails, after recording the failure.
  uint32_t Attrs(const std::string& p) {
    auto a = Default().Attributes(p);
    EXPECT_TRUE(a.ok());
    return a.ok() ? *a : 0;
  }
  testutil::TempDir dir_;
};

TEST_F(MetaDiskTest, TimesRoundTripThroughTheHandle) {
  const std::string p = NewFile("t.bin");
  const Time mod = Time::FromUnix(981173106, 123456789);
  const Time acc = Time::FromUnix(1000000000, 501);
  const Time created = Time::FromUnix(946684800, 100);
  auto f = OpenFile(p, OpenMode::kReadWrite);
  ASSERT_TRUE(f.ok());
  // All three times go through the open handle in one call; 123456789 ns and 501 ns test precision
  // below a tick and below a microsecond.
  ASSERT_FALSE(SetMeta(**f, Meta{.ModTime = mod, .AccessTime = acc, .CreateTime = created}));
  ASSERT_FALSE((*f)->Close());
  auto info = Stat(p);
  ASSERT_TRUE(info.ok());
#ifdef _WIN32
  EXPECT_EQ(fileTime(info->ModTime), fileTime(mod));  // 100-ns ticks
  ASSERT_TRUE(info->HasWinData);
  EXPECT_EQ(fileTime(info->AccessTime), fileTime(acc));  // 100-ns ticks
  // Wine keeps no creation time of its own (it reports the modification
  // time); the call must still set the other two.
  if (!UnderWine()) {
    EXPECT_EQ(fileTime(info->CreateTime), fileTime(created));
  }
  EXPECT_EQ(fileTime(MetaOf(*info).AccessTime), fileTime(acc));
#else
  EXPECT_EQ(info->ModTime, mod);  // nanoseconds go through on POSIX
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 501);
#endif
}

TEST_F(MetaDiskTest, OnlyModTimeLeavesTheRestAlone) {
  const std::string p = NewFile("m.txt");
  // Access time first, so the later call with only ModTime can be seen to leave it, and the
  // attributes, as they were.
  ASSERT_FALSE(SetMetaPath(p, Meta{.AccessTime = Time::FromUnix(1500000000)}));
  const uint32_t attrs_before = Attrs(p);
  ASSERT_FALSE(SetMetaPath(p, Meta{.ModTime = Time::FromUnix(1600000000)}));
  auto info = Stat(p);
  EXPECT_EQ(info->ModTime, Time::FromUnix(1600000000));
  EXPECT_EQ(Attrs(p), attrs_before);
#ifdef _WIN32
  EXPECT_EQ(info->AccessTime, Time::FromUnix(1500000000));
#else
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
#endif
}

TEST_F(MetaDiskTest, OutOfRangeTimeKeepsTheFlags) {
  const std::string p = NewFile("range.txt");
  ASSERT_FALSE(SetMetaPath(p, Meta{.ModTime = Time::FromUnix(1600000000)}));
  auto f = OpenFile(p, OpenMode::kReadWrite);
  ASSERT_TRUE(f.ok());
  // 2^40 s lies past the file-time range: the time is skipped without error, the earlier
  // 1600000000 remains, and the read-only flag is still applied.
  ASSERT_FALSE(SetMeta(**f, Meta{.ModTime = Time::FromUnix(int64_t{1} << 40), .ReadOnly = true}));
  ASSERT_FALSE((*f)->Close());
  EXPECT_EQ(Stat(p)->ModTime, Time::FromUnix(1600000000));
  EXPECT_NE(Attrs(p) & kAttrReadOnly, 0u);
}

TEST_F(MetaDiskTest, UnixModeAloneMakesNoCall) {
  testing::FaultFS fs;
  // Both attribute calls fail, so any attempt to touch attributes would show up as an error or a
  // counted call.
  fs.FailAlways(testing::Op::kSetAttributes);
  fs.FailAlways(testing::Op::kAttributes);
  const std::string p = NewFile("u.txt");
  // The file was made outside fs; with ModTime and UnixMode but no flag, setAttrsPath succeeds
  // without asking for the attributes.
  EXPECT_FALSE(setAttrsPath(fs, p, Meta{.ModTime = Time::FromUnix(5), .UnixMode = 0600}));
  EXPECT_EQ(fs.Calls(testing::Op::kAttributes), 0);
  EXPECT_FALSE(SetMetaPath(p, Meta{.UnixMode = 0600}));
}

TEST_F(MetaDiskTest, FlagsReplaceThroughTheHandleAndAddByPath) {
  const std::string p = NewFile("h.txt");
  auto f = OpenFile(p, OpenMode::kReadWrite);
  ASSERT_TRUE(f.ok());
  ASSERT_FALSE(SetMeta(**f, Meta{.ReadOnly = true}));
  ASSERT_FALSE((*f)->Close());
  EXPECT_NE(Attrs(p) & kAttrReadOnly, 0u);
#ifdef _WIN32
  // Through the handle the flags replace the attributes as a whole: the
  // archive attribute of a new file is gone.
  EXPECT_EQ(Attrs(p) & (kAttrReadOnly | kAttrHidden | kAttrSystem), kAttrReadOnly);
  if (!UnderWine()) {
    EXPECT_EQ(Attrs(p), kAttrReadOnly);
  }
  const std::string q = NewFile("q.txt");
  const uint32_t fresh = Attrs(q);
  // setAttrsPath adds flags, whereas SetMetaPath on the same kind of path further down replaces
  // them as the handle does.
  ASSERT_FALSE(setAttrsPath(Default(), q, Meta{.Hidden = true}));
  EXPECT_EQ(Attrs(q), fresh | kAttrHidden);  // by path they are added
#endif
  ASSERT_FALSE(SetMetaPath(p, Meta{.Hidden = true}));  // replaces: read-only goes
  EXPECT_EQ(Attrs(p) & kAttrReadOnly, 0u);
}

TEST_F(MetaDiskTest, SetMetaPathOnFoldersAndMissingPaths) {
  const std::string sub = JoinPath(Clean(dir_.Join("")), "sub");
  ASSERT_FALSE(Default().Mkdir(sub));
  ASSERT_FALSE(SetMetaPath(sub, Meta{.ModTime = Time::FromUnix(1400000000)}));
  EXPECT_EQ(Stat(sub)->ModTime, Time::FromUnix(1400000000));
  Error err = SetMetaPath(JoinPath(sub, "missing"), Meta{.ModTime = Time::FromUnix(1)});
  EXPECT_TRUE(Is(err, ErrNotExist)) << err.Message();
}

TEST_F(MetaDiskTest, ZoneMarkGoesToListedTypesOnly) {
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.invalid/a.zip\r\n";
  const std::string archive = NewFile("download.zip");
  const std::string exe = NewFile("setup.exe");
  const std::string txt = NewFile("readme.txt");

  auto none = ReadZoneID(archive);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(*none, "");  // no stream: no data and no error

  ASSERT_FALSE(WriteZoneID(archive, zone));
  auto data = ReadZoneID(archive);
  ASSERT_TRUE(data.ok());
  ASSERT_FALSE(WriteZoneID(txt, ""));  // empty data writes nothing

  // The engine's rule: the archive's bytes go to every listed type.
  for (const std::string& p : {exe, txt}) {
    // setup.exe is on the list and readme.txt is not, so only the executable gets the archive's
    // mark.
    if (NeedsMotW(p)) {
      ASSERT_FALSE(WriteZoneID(p, *data));
    }
  }
#ifdef _WIN32
  EXPECT_EQ(*data, zone);
  EXPECT_EQ(ReadZoneID(exe).value(), zone);
  EXPECT_EQ(ReadZoneID(txt).value(), "");
#else
  // POSIX has no streams: nothing is marked and no stray file appears.
  EXPECT_EQ(*data, "");
  EXPECT_EQ(ReadZoneID(exe).value(), "");
  // No sibling named with ":Zone.Identifier" appears, so the stream name is never turned into a
  // file.
  EXPECT_FALSE(Lstat(archive + ":Zone.Identifier").ok());
#endif
  EXPECT_EQ(ReadZoneID(txt).value(), "");
}

// The order the engine uses for an extracted file: the mark first, then
// times and flags. The times and the read-only flag come out exact and the
// mark is there.
TEST_F(MetaDiskTest, MarkFirstThenTimesAndFlagsKeepsAllExact) {
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
  const std::string p = NewFile("tool.exe");
  const Time mod = Time::FromUnix(981173106, 123456700);  // whole 100-ns ticks
  ASSERT_FALSE(WriteZoneID(p, zone));
  // Set after the mark is written; the checks below show that the times and the flag hold
  // alongside it.
  ASSERT_FALSE(SetMetaPath(p, Meta{.ModTime = mod, .ReadOnly = true}));
  auto info = Stat(p);
  ASSERT_TRUE(info.ok());
  // Compared in ticks on both platforms; the time is whole ticks, so the comparison is exact.
  EXPECT_EQ(fileTime(info->ModTime), fileTime(mod));
  EXPECT_NE(Attrs(p) & kAttrReadOnly, 0u);
#ifdef _WIN32
  EXPECT_EQ(ReadZoneID(p).value(), zone);
#endif
}

}  // namespace
}  // namespace qv::vfs

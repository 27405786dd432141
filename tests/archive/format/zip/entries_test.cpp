// From central records to entries: names and their encodings, directories,
// modes and attributes, times from DOS fields and extra fields, codec labels
// and the CRC flag.
#include <gtest/gtest.h>

#include "archive/format/zip/reader.h"
#include "archive/format/zip/zip_test_util.h"
#include "textenc/textenc.h"

namespace qv::archive::zip::testing {
namespace {

// Gives a Member only a name and data, leaving every other field at the Member defaults; data
// defaults to "x" so a file is non-empty, and directory cases pass "" themselves.
Member Named(std::string name, std::string data = "x") {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

// Builds a plain archive from the members and lists it; a failed open is recorded as a test
// failure and yields an empty list, so callers check the size before indexing.
std::vector<Entry> ListOf(std::vector<Member> members, ReadOptions o = {}) {
  Result<ReaderPtr> r = OpenBytes(Simple(std::move(members)), std::move(o));
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r ? List(**r) : std::vector<Entry>{};
}

// A default Entry stands in when the open failed, so the case's checks fail instead of reading
// past an empty list.
Entry One(Member m) {
  const std::vector<Entry> es = ListOf({std::move(m)});
  return es.empty() ? Entry{} : es[0];
}

// Produces unmarked CP949 name bytes for the encoding tests; a failed encoding is recorded and
// gives an empty string.
std::string Cp949(std::string_view text) {
  qv::Result<std::string> raw = textenc::Encode(text, "cp949");
  EXPECT_TRUE(raw.ok());
  return raw ? *raw : std::string();
}

// DOS date and time fields carry no zone, so the times they should decode to are built as local
// civil times; value() stops the test if the conversion fails.
Time Local(int64_t y, int mo, int d, int h, int mi, int s) {
  return FromLocalCivil(CivilTime{y, mo, d, h, mi, s, 0}).value();
}

// Year minus 1980 goes in bits 9 to 15, the month in 5 to 8, the day in 0 to 4: 2024-02-29 gives
// (44 << 9) | (2 << 5) | 29 = 22621. Nothing is range-checked, so month 13 or day 0 can be written
// on purpose.
uint16_t DosDate(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
// Hour in bits 11 to 15, minute in 5 to 10, seconds halved in 0 to 4, so odd seconds are lost:
// 13:45:58 gives 26624 + 1440 + 29 = 28093.
uint16_t DosTime(int h, int m, int s) { return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2)); }

// High byte 3 is the Unix host in the ZIP specification, which makes the upper 16 bits of the
// external attributes a Unix mode in the mode cases below.
constexpr uint16_t kUnixMade = 0x031E;

TEST(ZipEntries, PathsAndDirectories) {
  Member utf8 = Named("bad\xFF\xFE");
  // Bit 11 declares the name UTF-8; 0xFF and 0xFE are not, and each becomes one U+FFFD while the
  // encoding stays utf-8.
  utf8.flags = 0x0800;
  Member dosDir = Named("x", "");
  // 0x10 is the MS-DOS directory attribute; with no trailing slash in the name, only the attribute
  // can mark it a directory.
  dosDir.externalAttrs = 0x10;
  struct Case {
    const char* why;
    Member m;
    std::string path;
    bool dir;
    std::string enc;
  } cases[] = {
      {"backslashes of a DOS writer", Named("a\\b\\", ""), "a/b", true, "utf-8"},
      {"a trailing slash marks a directory", Named("dir/sub/", ""), "dir/sub", true, "utf-8"},
      {"the MS-DOS directory attribute", dosDir, "x", true, "utf-8"},
      {"a plain file", Named("top/file.txt"), "top/file.txt", false, "utf-8"},
      {"flag 11 with invalid UTF-8", utf8, "bad\uFFFD\uFFFD", false, "utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Entry e = One(c.m);
    EXPECT_EQ(e.Path, c.path);
    EXPECT_EQ(e.IsDir, c.dir);
    EXPECT_EQ(e.NameEnc, c.enc);
    // In every case the raw bytes are the name as written, even where the path was rewritten, as
    // "a\\b\\" is to "a/b".
    EXPECT_EQ(e.RawBytes(), c.m.name);
  }
}

TEST(ZipEntries, NamesAndLabelsAreHeldOnce) {
  const std::string korean = Cp949("한글 파일.txt");
  Member deflated = Named("a-name-longer-than-fifteen-bytes.txt");
  deflated.method = 8;
  Member stored = Named("b.txt");
  // A renamed copy, so methods run deflate, store, deflate and the third record's method differs
  // from the one just before it.
  Member again = deflated;
  again.name = "c.txt";
  // The single unmarked CP949 name makes detection choose cp949 for the whole archive, so the
  // ASCII entries carry that encoding name too.
  const std::vector<Entry> es = ListOf({deflated, stored, again, Named(korean), Named("dir/", "")});
  ASSERT_EQ(es.size(), 5u);

  // A name whose bytes are its path is not stored twice; the others keep
  // their bytes beside the decoded path.
  EXPECT_TRUE(es[0].RawIsPath);
  EXPECT_EQ(es[0].RawBytes(), deflated.name);
  EXPECT_EQ(es[3].Path, "한글 파일.txt");
  EXPECT_FALSE(es[3].RawIsPath);
  EXPECT_EQ(es[3].RawBytes(), korean);
  EXPECT_EQ(es[4].Path, "dir");
  EXPECT_EQ(es[4].RawBytes(), "dir/");

  // Every entry of a method, and every entry, shares one label and one
  // encoding name, also when methods alternate.
  EXPECT_EQ(es[0].Codec, "deflate");
  EXPECT_EQ(es[1].Codec, "store");
  // Comparing data() pointers checks that the labels share one storage, not merely equal text.
  EXPECT_EQ(es[2].Codec.data(), es[0].Codec.data());
  EXPECT_EQ(es[4].Codec.data(), es[1].Codec.data());
  for (const Entry& e : es) {
    EXPECT_EQ(e.NameEnc, "cp949");
    EXPECT_EQ(e.NameEnc.data(), es[0].NameEnc.data());
  }
}

TEST(ZipEntries, ModesAndAttributes) {
  // Unix mode in the upper 16 bits of the external attributes, any MS-DOS bits in the lower 16.
  auto unix = [](uint32_t mode, uint32_t dos = 0) {
    Member m = Named("f");
    m.versionMadeBy = kUnixMade;
    m.externalAttrs = mode << 16 | dos;
    return m;
  };
  // The version made by stays at its default, so only the MS-DOS bits count.
  auto dos = [](uint32_t attrs) {
    Member m = Named("f");
    m.externalAttrs = attrs;
    return m;
  };
  struct Case {
    const char* why;
    Member m;
    FileMode mode;
    FileMode unixMode;
  } cases[] = {
      {"symbolic link 0777", unix(0120777), mode::kSymlink | 0777, mode::kSymlink | 0777},
      {"regular 0640", unix(0100640), 0640, 0640},
      {"directory 0755", unix(040755), mode::kDir | 0755, mode::kDir | 0755},
      {"set-id and sticky bits are dropped", unix(0107755), 0755, 0755},
      {"Unix mode 0 with the read-only bit", unix(0, 0x01), 0444, 0},
      {"MS-DOS read-only", dos(0x01), 0444, 0},
      {"MS-DOS directory: no type flag", dos(0x10), 0644, 0},
      {"MS-DOS plain", dos(0x20), 0644, 0},
  };
  // A Unix mode of 0 falls back to the MS-DOS bits: read-only gives 0444, otherwise 0644, while
  // Attrs.UnixMode stays 0; the MS-DOS directory bit adds no type flag to Mode.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Entry e = One(c.m);
    EXPECT_EQ(e.Mode, c.mode);
    EXPECT_EQ(e.Attrs.UnixMode, c.unixMode);
  }

  // 0x27 is read-only 0x01, hidden 0x02, system 0x04 and archive 0x20 together.
  const Entry all = One(dos(0x27));
  EXPECT_TRUE(all.Attrs.ReadOnly && all.Attrs.Hidden && all.Attrs.System && all.Attrs.Archive);
  // MS-DOS bits are still read beside a Unix mode: hidden comes through, read-only stays off since
  // 0x01 is clear.
  const Entry unixHidden = One(unix(0100644, 0x02));
  EXPECT_TRUE(unixHidden.Attrs.Hidden);
  EXPECT_FALSE(unixHidden.Attrs.ReadOnly);
}

TEST(ZipEntries, DosTimes) {
  struct Case {
    const char* why;
    uint16_t date, time;
    Time want;
  } cases[] = {
      {"ordinary", DosDate(2024, 2, 29), DosTime(13, 45, 58),
       Local(2024, 2, 29, 13, 45, 58)},
      {"both zero", 0, 0, Time{}},
      {"month 13", DosDate(2020, 13, 1), DosTime(1, 0, 0), Time{}},
      {"month 0", DosDate(2020, 0, 1), DosTime(1, 0, 0), Time{}},
      {"day 0", DosDate(2020, 5, 0), DosTime(1, 0, 0), Time{}},
      {"hour 24", DosDate(2020, 5, 1), static_cast<uint16_t>(24 << 11), Time{}},
      {"minute 60", DosDate(2020, 5, 1), static_cast<uint16_t>(60 << 5), Time{}},
      {"two-second count 30", DosDate(2020, 5, 1), 30, Time{}},
      {"day 31 of April rolls into May", DosDate(2025, 4, 31), DosTime(8, 0, 0), Local(2025, 5, 1, 8, 0, 0)},
      {"day 31 of February rolls into March", DosDate(2023, 2, 31), DosTime(8, 0, 0), Local(2023, 3, 3, 8, 0, 0)},
  };
  // Invalid fields, and a zero date with a zero time, give a zero Time rather than an error; a day
  // past the month's end rolls over, so February 31 of 2023, a 28-day month, becomes March 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Member m = Named("f");
    m.dosDate = c.date;
    m.dosTime = c.time;
    EXPECT_EQ(One(m).ModTime, c.want);
  }
}

TEST(ZipEntries, TimesFromExtraFields) {
  // The count of 100-nanosecond intervals from 1601 to 1970; adding Unix seconds times 10,000,000
  // gives the NTFS time of that second.
  constexpr uint64_t k1970 = 116444736000000000ull;
  // The 1234567 extra intervals are 123456700 nanoseconds, which the expected Time carries.
  const uint64_t mod = k1970 + 1700000000ull * 10000000 + 1234567;  // 123.4567 ms
  const uint64_t acc = k1970 + 1600000000ull * 10000000;
  const uint64_t cre = k1970 + 1500000000ull * 10000000;
  // What the default Member's DOS fields decode to, expected wherever no extra field sets the
  // modification time.
  const Time dos = Local(2025, 1, 1, 12, 0, 0);

  struct Case {
    const char* why;
    std::string extra;
    Time mod, access, create;
  } cases[] = {
      {"NTFS times", NtfsExtra(mod, acc, cre), Time::FromUnix(1700000000, 123456700), Time::FromUnix(1600000000),
       Time::FromUnix(1500000000)},
      {"NTFS time before 1970 leaves the DOS time", NtfsExtra(k1970 - 1, acc, 0), dos, Time::FromUnix(1600000000),
       Time{}},
      {"NTFS zero times", NtfsExtra(0, 0, 0), dos, Time{}, Time{}},
      {"NTFS attribute too short", Extra(0x000A, U32(0) + U16(1) + U16(8) + U64(mod)), dos, Time{}, Time{}},
      {"extended timestamp, modification only present", TimestampExtra(7, {1700000000}), Time::FromUnix(1700000000),
       Time{}, Time{}},
      {"extended timestamp, all three", TimestampExtra(7, {1700000000, 1600000000, 1500000000}),
       Time::FromUnix(1700000000), Time::FromUnix(1600000000), Time::FromUnix(1500000000)},
      {"extended timestamp, access only", TimestampExtra(2, {1600000000}), dos, Time::FromUnix(1600000000), Time{}},
      // Unsigned seconds: the first second past the signed range, 2100, the last one there is.
      {"extended timestamp in 2038", TimestampExtra(1, {0x80000000u}), Time::FromUnix(2147483648), Time{}, Time{}},
      {"extended timestamp in 2100", TimestampExtra(1, {4102444800u}), Time::FromUnix(4102444800), Time{}, Time{}},
      {"extended timestamp at its end", TimestampExtra(1, {0xFFFFFFFFu}), Time::FromUnix(4294967295), Time{}, Time{}},
      {"empty timestamp field", Extra(0x5455, ""), dos, Time{}, Time{}},
      {"a later field sets again", TimestampExtra(1, {100}) + TimestampExtra(1, {200}), Time::FromUnix(200), Time{},
       Time{}},
      {"an oversized field ends the walk", TimestampExtra(1, {100}) + U16(0x5455) + U16(100) + "xx",
       Time::FromUnix(100), Time{}, Time{}},
      {"nothing after an oversized field counts", U16(0x1234) + U16(100) + TimestampExtra(1, {100}), dos, Time{},
       Time{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Member m = Named("f");
    // Only the central extra is set; NTFS times before 1970 or zero are dropped one by one,
    // extended-timestamp seconds are unsigned 32-bit, and a field whose length runs past the extra
    // ends the walk but keeps what came before.
    m.centralExtra = c.extra;
    const Entry e = One(m);
    EXPECT_EQ(e.ModTime, c.mod);
    EXPECT_EQ(e.Attrs.AccessedAt, c.access);
    EXPECT_EQ(e.Attrs.CreatedAt, c.create);
  }
}

TEST(ZipEntries, CodecLabelsAndCrcFlag) {
  auto with = [](uint16_t method, uint16_t flags, std::string extra = "") {
    Member m = Named("f");
    m.method = method;
    m.flags = flags;
    m.centralExtra = std::move(extra);
    return m;
  };
  struct Case {
    const char* why;
    Member m;
    std::string label;
    bool encrypted;
    bool hasCRC;
  } cases[] = {
      {"unknown method", with(19, 0), "method-19", false, true},
      {"deflate", with(8, 0), "deflate", false, true},
      {"ZipCrypto over store", with(0, 1), "zipcrypto+store", true, true},
      {"AES-256 over deflate, AE-2", with(99, 1, AesExtra(2, 3, 8)), "aes256+deflate", true, false},
      {"AES-128 over store, AE-1", with(99, 1, AesExtra(1, 1, 0)), "aes128+store", true, true},
      {"AES of an unknown strength", with(99, 1, AesExtra(2, 4, 12)), "aes0+bzip2", true, false},
      {"strong encryption", with(8, 0x41), "zipcrypto+deflate", true, true},
      {"an AE-2 field on a plain member keeps its CRC", with(8, 0, AesExtra(2, 3, 8)), "aes256+deflate", false,
       true},
      {"AES field without its letters", with(8, 0, Extra(0x9901, U16(2) + "XY" + "\x03" + U16(8))), "deflate",
       false, true},
      {"AES field too short", with(8, 0, Extra(0x9901, U16(2) + "AE" + "\x03")), "deflate", false, true},
  };
  // A valid 0x9901 field gives "aesN+" and its own method whatever the method field says; without
  // one, flag bit 0 gives "zipcrypto+". Encrypted follows bit 0 alone, and HasCRC is false only
  // for encrypted AE-2 records.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Entry e = One(c.m);
    EXPECT_EQ(e.Codec, c.label);
    EXPECT_EQ(e.Encrypted, c.encrypted);
    EXPECT_EQ(e.HasCRC, c.hasCRC);
  }

  // Each record adds the name of its method field to the archive's list.
  Result<ReaderPtr> r = OpenBytes(Simple({with(19, 0), with(8, 0), with(99, 1, AesExtra(2, 3, 8)), with(0, 0),
                                          with(8, 0)}));
  ASSERT_TRUE(r.ok());
  // Method 99 adds "aes", not the full label, and the names come once each, sorted, though the
  // records give 19, 8, 99, 0, 8.
  EXPECT_EQ((*r)->Format().Codecs, (std::vector<std::string>{"aes", "deflate", "method-19", "store"}));
}

TEST(ZipEntries, SizesCrcAndComment) {
  Member m = Named("f", "stored!");
  m.comment = "\xC7\xD1 raw";  // kept as bytes, not decoded
  // A CRC that does not match the data is reported as written; listing does not check it.
  m.crc = 0xDEADBEEF;
  const Entry e = One(m);
  EXPECT_EQ(e.Size, 7);
  EXPECT_EQ(e.CompSize, 7);
  EXPECT_EQ(e.CRC32, 0xDEADBEEFu);
  EXPECT_EQ(e.Comment, m.comment);
  EXPECT_EQ(e.Ref, 0);
  EXPECT_TRUE(e.LinkTarget.empty());
}

TEST(ZipEntries, UnicodePath) {
  const std::string raw = Cp949("한글 파일.txt");
  const std::string other = Cp949("다른 이름.txt");
  Member good = Named(raw);
  // Field 0x7075 holds a version, the CRC-32 of the raw name and a UTF-8 name; it is taken only
  // when that CRC matches the raw bytes, as for good and not for stale.
  good.centralExtra = UnicodePathExtra(Crc(raw), "유니코드 이름.txt");
  Member stale = Named(raw);
  stale.centralExtra = UnicodePathExtra(Crc(other), "옛 이름.txt");
  Member version2 = Named(raw);
  // Version 2 is ignored even with a matching CRC, so the raw name is detected as for stale.
  version2.centralExtra = Extra(0x7075, std::string(1, '\x02') + U32(Crc(raw)) + "v2.txt");

  const Entry g = One(good);
  EXPECT_EQ(g.Path, "유니코드 이름.txt");
  EXPECT_EQ(g.NameEnc, "utf-8");

  // A stale field counts for nothing: the raw name is detected and decoded.
  const Entry s = One(stale);
  EXPECT_EQ(s.Path, "한글 파일.txt");
  EXPECT_EQ(s.NameEnc, "cp949");
  EXPECT_EQ(One(version2).Path, "한글 파일.txt");

  // An empty Unicode Path is a name of its own.
  Member empty = Named("abc");
  empty.centralExtra = UnicodePathExtra(Crc("abc"), "");
  EXPECT_EQ(One(empty).Path, "");

  // The forced encoding does not beat the Unicode Path or flag 11.
  Member flagged = Named("표시.txt");
  flagged.flags = 0x0800;
  ReadOptions o;
  // The forced encoding reaches only names with neither a valid Unicode Path field nor bit 11, as
  // the third member's label shows.
  o.NameEncoding = "shift_jis";
  const std::vector<Entry> es = ListOf({good, flagged, Named(raw)}, o);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].Path, "유니코드 이름.txt");
  EXPECT_EQ(es[1].Path, "표시.txt");
  EXPECT_EQ(es[1].NameEnc, "utf-8");
  EXPECT_EQ(es[2].NameEnc, "shift_jis");
}

TEST(ZipEntries, NameEncodingDetection) {
  // 600 unmarked Korean names: the detected encoding decodes every one.
  std::vector<Member> korean;
  // 600 names, more than the 512 sampled, so the last ones are decoded without having been
  // sampled.
  for (int i = 0; i < 600; ++i) korean.push_back(Named(Cp949(Sprintf("보고서 사본 %d번.txt", i))));
  std::vector<Entry> es = ListOf(korean);
  ASSERT_EQ(es.size(), 600u);
  EXPECT_EQ(es[0].NameEnc, "cp949");
  EXPECT_EQ(es[599].Path, "보고서 사본 599번.txt");

  // Only the first 512 unmarked names are looked at: ASCII ones tell
  // nothing, so the Korean names after them are read as UTF-8.
  std::vector<Member> late;
  for (int i = 0; i < 512; ++i) late.push_back(Named(Sprintf("plain-%d.txt", i)));
  for (int i = 0; i < 88; ++i) late.push_back(Named(Cp949(Sprintf("늦은 이름 %d.txt", i))));
  es = ListOf(late);
  ASSERT_EQ(es.size(), 600u);
  EXPECT_EQ(es[599].NameEnc, "utf-8");
  // CP949 bytes read as UTF-8 leave replacement characters in the path rather than failing.
  EXPECT_NE(es[599].Path.find("\uFFFD"), std::string::npos);

  // Marked names are not sampled, however many come first.
  std::vector<Member> marked;
  for (int i = 0; i < 600; ++i) {
    Member m = Named(Sprintf("표시된 %d.txt", i));
    m.flags = 0x0800;
    marked.push_back(m);
  }
  // The only unmarked name, so it is sampled though it is record 601, and cp949 is chosen.
  marked.push_back(Named(Cp949("마지막 한글 이름.txt")));
  es = ListOf(marked);
  ASSERT_EQ(es.size(), 601u);
  EXPECT_EQ(es.back().Path, "마지막 한글 이름.txt");
  EXPECT_EQ(es.back().NameEnc, "cp949");

  // Nothing unmarked: UTF-8.
  Result<ReaderPtr> r = OpenBytes(Simple({Named("ascii.txt")}));
  ASSERT_TRUE(r.ok());
  // With only an ASCII name there is nothing to tell encodings apart, and the archive-wide
  // encoding the reader reports is utf-8.
  EXPECT_EQ(dynamic_cast<ZipReader&>(**r).NameEncoding(), "utf-8");
}

TEST(ZipEntries, ForcedNameEncoding) {
  qv::Result<std::string> sjis = textenc::Encode("日本語のファイル.txt", "shift_jis");
  ASSERT_TRUE(sjis.ok());
  ReadOptions o;
  o.NameEncoding = "shift_jis";
  const std::vector<Entry> es = ListOf({Named(*sjis)}, o);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Path, "日本語のファイル.txt");
  EXPECT_EQ(es[0].NameEnc, "shift_jis");

  // An identifier the system does not know is refused, not turned into
  // empty names.
  for (const char* bad : {"klingon", "UTF-8", " cp949"}) {
    SCOPED_TRACE(bad);
    ReadOptions b;
    b.NameEncoding = bad;
    Result<ReaderPtr> r = OpenBytes(Simple({Named("a.txt")}), b);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), textenc::ErrUnknownEncoding));
  }
}

}  // namespace
}  // namespace qv::archive::zip::testing

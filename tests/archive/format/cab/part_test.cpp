// One cabinet file: header fields, the checks that guard every table and
// name, times, codec names, safe sibling names and block checksums.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/cab/cab_builder.h"
#include "archive/format/cab/folder_stream.h"
#include "archive/format/cab/part.h"
#include "base/format.h"
#include "base/io.h"

namespace qv::archive::cab {
namespace {

using testing::BlockPlan;
using testing::CabPlan;
using testing::FilePlan;
using testing::FolderPlan;

// Wraps the bytes as a part named t.cab whose input size is the string's own length. Each
// BytesReader goes into a function-static vector so it stays alive for as long as any returned
// part might use it.
Result<partPtr> Parse(const std::string& bytes, const Context& ctx = Context::Background()) {
  static std::vector<std::unique_ptr<io::BytesReader>> keep;  // parts point at their reader
  keep.push_back(std::make_unique<io::BytesReader>(bytes));
  return newPart(ctx, *keep.back(), static_cast<int64_t>(bytes.size()), "t.cab", nullptr);
}

// The smallest sound cabinet, used as the base that the damage cases patch. It has one store
// folder (codec 0) with one block that turns "hello" into 5 bytes, and one file a.txt of size 5 at
// folder offset 0 in folder 0. Its layout is a 36-byte header, the folder entry at 36, the file
// record at 44, the name at 60 and the block at 66, for 79 bytes in all.
CabPlan OneFile() {
  CabPlan c;
  c.folders.push_back(FolderPlan{0, {BlockPlan{"hello", 5}}});
  c.files.push_back(FilePlan{"a.txt", 5, 0, 0});
  return c;
}

// Writes v little-endian, low byte first: 0x1234 at 10 puts 0x34 in b[10] and 0x12 in b[11]. at +
// 1 must lie inside b.
void Set16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Writes the low 16 bits first, so 71 becomes the bytes 47 00 00 00.
void Set32(std::string& b, size_t at, uint32_t v) {
  Set16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  Set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Sets every optional header field at once: previous and next names, the reserve sizes, set ID and
// cabinet index. It also uses the two special folder indices 0xFFFE and 0xFFFD, which the cabinet
// format gives to files continued to the next and from the previous cabinet.
TEST(CabPart, ParsesHeaderTablesAndOptionalFields) {
  CabPlan c = OneFile();
  c.prev = "first.cab";
  c.next = "third.cab";
  c.reserve = true;
  c.headerReserve = 6;
  c.folderReserve = 3;
  c.dataReserve = 2;
  c.setID = 77;
  c.iCabinet = 1;
  // Raw 0x1503 is comp 3 in the low byte with window 21 in the high byte, so its name is lzx:21.
  c.folders.push_back(FolderPlan{0x1503, {BlockPlan{"xy", 2}}});
  // Date and time 0 leave modTime zero, as the assertion on files[1] checks; attrs 0x80 is carried
  // through unchanged.
  c.files.push_back(FilePlan{"b", 2, 0, 1, 0, 0, 0x80});
  c.files.push_back(FilePlan{"c", 9, 5, 0xFFFE});
  c.files.push_back(FilePlan{"d", 9, 0, 0xFFFD});
  Result<partPtr> p = Parse(c.Build());
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ((*p)->prevName, "first.cab");
  EXPECT_EQ((*p)->nextName, "third.cab");
  EXPECT_EQ((*p)->setID, 77);
  EXPECT_EQ((*p)->iCabinet, 1);
  EXPECT_EQ((*p)->folderReserve, 3);
  EXPECT_EQ((*p)->dataReserve, 2);
  ASSERT_EQ((*p)->folders.size(), 2u);
  EXPECT_EQ((*p)->folders[1].codec.codecName(), "lzx:21");
  EXPECT_EQ((*p)->folders[0].blocks, 1);
  ASSERT_EQ((*p)->files.size(), 4u);
  EXPECT_EQ((*p)->files[1].rawName, "b");
  EXPECT_EQ((*p)->files[1].attrs, 0x80);
  EXPECT_EQ((*p)->files[2].uoff, 5);
  EXPECT_TRUE((*p)->hasFromPrev);
  EXPECT_TRUE((*p)->hasToNext);
  EXPECT_TRUE((*p)->files[1].modTime.IsZero());
  // The builder's default date and time for a.txt form a valid stamp, so that file's time is set.
  EXPECT_FALSE((*p)->files[0].modTime.IsZero());
}

TEST(CabPart, RefusesDamagedHeaders) {
  const std::string good = OneFile().Build();
  // bytes builds the damaged input from good. wraps is the error kind it must carry, and text must
  // occur somewhere in its message.
  struct Case {
    const char* why;
    std::function<std::string()> bytes;
    Error wraps;
    const char* text;
  };
  // Offsets patched below follow OneFile's layout, as the error texts confirm: 8 holds the
  // declared size, 16 the file table offset, 26 and 28 the folder and file counts, and 30 the
  // flags. A 62-byte cut keeps the file record (44..60) but leaves only "a." of the name with no
  // NUL. Moving the table to 63 puts the record at 63..79, so the name would start exactly at the
  // end.
  const std::vector<Case> cases = {
      {"59 bytes", [&] { return good.substr(0, 59); }, ErrCorrupt, "CAB 이라기에는 너무 짧다 (59 바이트)"},
      {"InstallShield", [&] { std::string b = good; b.replace(0, 4, "ISc("); return b; }, ErrNotSupported,
       "InstallShield 캐비닛이다"},
      {"other signature", [&] { std::string b = good; b[0] = 'X'; return b; }, ErrCorrupt, "MSCF 시그니처가 없다"},
      {"no files", [&] { std::string b = good; Set16(b, 28, 0); return b; }, ErrCorrupt, "폴더 1개, 파일 0개라고 적혀 있다"},
      {"no folders", [&] { std::string b = good; Set16(b, 26, 0); return b; }, ErrCorrupt, "폴더 0개, 파일 1개"},
      {"too many files for the size", [&] { std::string b = good; Set16(b, 28, 60000); return b; }, ErrCorrupt,
       "폴더 1개와 파일 60000개가 들어갈 수 없다"},
      // A cabinet cut short is read up to the cut when its tables lie before it.
      {"cut inside the file table", [&] { return good.substr(0, 62); }, ErrCorrupt,
       "파일 0 의 이름: archive: 손상된 아카이브: 헤더가 79 바이트라는데 파일은 62 바이트다"},
      {"cut where a name starts", [&] { return good.substr(0, 60); }, ErrCorrupt,
       "파일 0 의 이름: archive: 손상된 아카이브: 헤더가 79 바이트라는데 파일은 60 바이트다"},
      {"file record crossing the end", [&] { std::string b = good; Set32(b, 16, 71); return b; }, ErrCorrupt,
       "파일 0: archive: 손상된 아카이브: 헤더가 파일 밖(71..87, 크기 79)"},
      {"name crossing the end", [&] { std::string b = good; Set32(b, 16, 60); return b; }, ErrCorrupt,
       "파일 0 의 이름: archive: 손상된 아카이브: 이름이 파일 끝까지 끝나지 않는다"},
      {"name starting at the end", [&] { std::string b = good; Set32(b, 16, 63); return b; }, ErrCorrupt,
       "파일 0 의 이름: archive: 손상된 아카이브: 이름을 읽을 자리가 없다"},
      {"header reserve too large", [&] { std::string b = good; b[30] |= 4; Set16(b, 36, 60000); return b; },
       ErrCorrupt, "예약 영역이 60000 바이트라는데"},
      {"file table outside", [&] { std::string b = good; Set32(b, 16, 5000); return b; }, ErrCorrupt,
       "파일 0: archive: 손상된 아카이브: 헤더가 파일 밖(5000..5016"},
      {"file names a missing folder", [&] { std::string b = good; Set16(b, 44 + 8, 1); return b; }, ErrCorrupt,
       "파일 0 가 없는 폴더 1 를 가리킨다"},
  };
  // Every case must fail the whole parse, unlike the folder faults in the next test, which leave a
  // part.
  for (const Case& c : cases) {
    Result<partPtr> p = Parse(c.bytes());
    ASSERT_FALSE(p) << c.why;
    EXPECT_TRUE(Is(p.error(), c.wraps)) << c.why << ": " << p.error().Message();
    EXPECT_NE(p.error().Message().find(c.text), std::string::npos) << c.why << ": " << p.error().Message();
  }
}

// A folder whose blocks cannot lie where it says costs only its own files:
// the tables are still read, and the fault kept for the damage report.
TEST(CabPart, AFolderThatCannotHoldItsBlocksIsKeptAsDamage) {
  // Offset 36 is folder 0's data offset and 40 its block count. Its data starts at 66, so 79 - 66
  // = 13 bytes remain, too few for 500 blocks of at least 8 header bytes each.
  const std::string good = OneFile().Build();
  const struct {
    const char* why;
    size_t at;
    int width;
    uint32_t value;
    const char* text;
  } cases[] = {
      {"folder data outside", 36, 4, 5000, "폴더 0 의 자료가 파일 밖(5000)을 가리킨다"},
      {"folder blocks cannot fit", 40, 2, 500, "폴더 0 가 블록 500개라는데 남은 바이트가 13 뿐이다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string b = good;
    if (c.width == 4) Set32(b, c.at, c.value);
    else Set16(b, c.at, static_cast<uint16_t>(c.value));
    Result<partPtr> p = Parse(b);
    // The parse still succeeds and damaged must equal the text exactly, not merely contain it.
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ((*p)->folders.size(), 1u);
    EXPECT_EQ((*p)->files.size(), 1u);
    EXPECT_EQ((*p)->damaged, c.text);
  }
  // Without damage the field stays empty, so callers can test it for "".
  Result<partPtr> sound = Parse(good);
  ASSERT_TRUE(sound);
  EXPECT_EQ((*sound)->damaged, "");
}

TEST(CabPart, AcceptsBytesAfterTheDeclaredSize) {
  // 100 extra bytes beyond the declared 79 are ignored; cut() is true only when the input is
  // shorter than declared.
  Result<partPtr> p = Parse(OneFile().Build() + std::string(100, 'z'));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_FALSE((*p)->cut());
}

// The folder table is judged against the size the header gives: a folder
// whose data lay past the cut is still a folder.
TEST(CabPart, ACabinetCutShortKeepsItsTables) {
  CabPlan c = OneFile();
  c.folders.push_back(FolderPlan{0, {BlockPlan{std::string(500, 'b'), 500}}});
  c.files.push_back(FilePlan{"b.bin", 500, 0, 1});
  const std::string whole = c.Build();
  // Dropping 400 bytes lands inside the second folder's 500-byte block, which lies after both
  // tables.
  Result<partPtr> p = Parse(whole.substr(0, whole.size() - 400));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE((*p)->cut());
  // declared keeps the size the header gives, not the shorter input length.
  EXPECT_EQ((*p)->declared, static_cast<int64_t>(whole.size()));
  EXPECT_EQ((*p)->folders.size(), 2u);
  EXPECT_EQ((*p)->files.size(), 2u);
  // Past the size the header gives, the folder is wrong, not cut.
  std::string hostile = whole.substr(0, whole.size() - 400);
  // Offset 44 is folder 1's data offset, since each folder entry takes 8 bytes after the 36-byte
  // header. An offset equal to the declared size already counts as outside, so the part is kept
  // but damaged.
  Set32(hostile, 44, static_cast<uint32_t>(whole.size()));
  Result<partPtr> q = Parse(hostile);
  ASSERT_TRUE(q) << q.error().Message();
  EXPECT_NE((*q)->damaged.find("폴더 1 의 자료가 파일 밖"), std::string::npos) << (*q)->damaged;
}

// Names are read as written past the format's 256 bytes, up to a bound no
// writer meets; a longer one costs its own file alone: the file after it is
// read, and the fault is kept for the damage report.
TEST(CabPart, LongNames) {
  // readable marks whether the name is kept whole. kMaxNameLength is the longest name still read,
  // and anything longer is cut to kMaxNameRead bytes.
  const struct {
    int64_t length;
    bool readable;
  } cases[] = {
      {255, true},
      {256, true},
      {307, true},
      {kMaxNameLength, true},
      {kMaxNameLength + 1, false},
      {kMaxNameLength + 9000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    CabPlan plan;
    // Ten bytes give each of the two 5-byte files its own output, so the second file's offset 5
    // can be checked.
    plan.folders.push_back(FolderPlan{0, {BlockPlan{"helloworld", 10}}});
    const std::string name(static_cast<size_t>(c.length), 'n');
    plan.files.push_back(FilePlan{name, 5, 0, 0});
    plan.files.push_back(FilePlan{"after.txt", 5, 5, 0});
    Result<partPtr> p = Parse(plan.Build());
    ASSERT_TRUE(p) << p.error().Message();
    ASSERT_EQ((*p)->files.size(), 2u);
    EXPECT_EQ((*p)->files[1].rawName, "after.txt");
    EXPECT_EQ((*p)->files[1].uoff, 5);
    EXPECT_EQ((*p)->files[1].unreadable, "");
    if (c.readable) {
      EXPECT_EQ((*p)->files[0].rawName, name);
      EXPECT_EQ((*p)->files[0].unreadable, "");
      EXPECT_EQ((*p)->damaged, "");
    } else {
      // The listed name is cut to kMaxNameRead bytes, a different bound from the one named in the
      // messages.
      EXPECT_EQ((*p)->files[0].rawName, name.substr(0, kMaxNameRead));
      EXPECT_EQ((*p)->files[0].unreadable,
                Sprintf("이름이 %d 바이트다 — %d 바이트까지만 읽는다", c.length, kMaxNameLength));
      EXPECT_EQ((*p)->damaged, Sprintf("파일 0 의 이름이 %d 바이트 안에서 끝나지 않는다", kMaxNameLength));
    }
  }

  // A name running into the end of the file.
  std::string cut = OneFile().Build();
  cut.resize(cut.size() - 13 - 3);  // the block (8 bytes of header, 5 of data), the name's NUL and two letters
  // Rewriting the size field to 63 makes the input whole rather than cut, so "a.t" with no NUL
  // runs into the true end. That fails the parse outright instead of costing one file.
  Set32(cut, 8, static_cast<uint32_t>(cut.size()));
  Result<partPtr> tail = Parse(cut);
  ASSERT_FALSE(tail);
  EXPECT_TRUE(Is(tail.error(), ErrCorrupt)) << tail.error().Message();
}

TEST(CabPart, CancelledContextStopsTheFileTable) {
  CancelScope scope(Context::Background());
  scope.Cancel();
  Result<partPtr> p = Parse(OneFile().Build(), scope.Ctx());
  ASSERT_FALSE(p);
  // The error must be the context's own error, not a wrapped one.
  EXPECT_EQ(p.error(), scope.Ctx().Err());
}

TEST(CabPart, DosTimes) {
  struct Case {
    uint16_t date, time;
    bool set;
    int y, mo, d, h, mi, s;
  };
  // A DOS date packs year-1980 in bits 9 and up, month in bits 5..8 and day in bits 0..4. The time
  // packs hour in bits 11 and up, minute in bits 5..10 and seconds/2 in bits 0..4. 21/2/30 is
  // rolled over to 2001-03-02 because February 2001 has 28 days, and a seconds field of 30 means
  // 60 seconds, which is refused.
  const Case cases[] = {
      {0, 0, false},
      {(21 << 9) | (2 << 5) | 30, (10 << 11) | (20 << 5) | 15, true, 2001, 3, 2, 10, 20, 30},  // 30 February
      {(21 << 9) | (13 << 5) | 1, 0, false},                                                    // month 13
      {(21 << 9) | (1 << 5) | 0, 0, false},                                                     // day 0
      {(21 << 9) | (1 << 5) | 1, 24 << 11, false},                                              // hour 24
      {(21 << 9) | (1 << 5) | 1, 60 << 5, false},                                               // minute 60
      {(21 << 9) | (1 << 5) | 1, 30, false},                                                    // 60 seconds
      {(45 << 9) | (4 << 5) | 12, (12 << 11), true, 2025, 4, 12, 12, 0, 0},
  };
  LocalTimeConverter zone;  // one for all, as a cabinet's file table uses it
  for (const Case& c : cases) {
    const Time t = dosTime(c.date, c.time, zone);
    // A zero Time is how dosTime reports a rejected stamp.
    ASSERT_EQ(!t.IsZero(), c.set) << c.date << " " << c.time;
    if (!c.set) continue;
    const CivilTime civ = t.Civil();
    EXPECT_EQ(civ.year, c.y);
    EXPECT_EQ(civ.month, c.mo);
    EXPECT_EQ(civ.day, c.d);
    EXPECT_EQ(civ.hour, c.h);
    EXPECT_EQ(civ.minute, c.mi);
    EXPECT_EQ(civ.second, c.s);
  }
}

TEST(CabPart, CodecNamesAndSupport) {
  struct Case {
    int comp, window;
    uint16_t raw;
    const char* name;
    bool supported;
  };
  // Only store, mszip and LZX windows 15 through 21 are supported. Unknown kinds print the whole
  // raw value in lowercase hex, as 0x120F shows.
  const Case cases[] = {
      {0, 0, 0x0000, "store", true},       {1, 0, 0x0001, "mszip", true},
      {2, 7, 0x0702, "quantum", false},    {3, 21, 0x1503, "lzx:21", true},
      {3, 15, 0x0F03, "lzx:15", true},     {3, 14, 0x0E03, "lzx:14", false},
      {3, 22, 0x1603, "lzx:22", false},    {4, 0, 0x0004, "unknown:0x4", false},
      {15, 0, 0x120F, "unknown:0x120f", false},
  };
  for (const Case& c : cases) {
    // comp, window and raw are given separately, so the table keeps them consistent by hand.
    const codecInfo ci{c.comp, c.window, c.raw};
    EXPECT_EQ(ci.codecName(), c.name);
    EXPECT_EQ(ci.supported(), c.supported) << c.name;
  }
}

TEST(CabPart, SafePartNames) {
  // A safe name has 1 to 255 bytes, is neither "." nor "..", and has no slash, backslash, colon or
  // control byte. "..cab" passes because only the exact dot names are refused.
  const std::pair<std::string, bool> cases[] = {
      {"next.cab", true}, {std::string(255, 'a'), true}, {"", false},        {std::string(256, 'a'), false},
      {".", false},       {"..", false},                 {"a\\b.cab", false}, {"a/b.cab", false},
      {"c:x.cab", false}, {"tab\there", false},          {"..cab", true},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(safePartName(name), safe) << name;
  // baseName keeps what follows the last slash or backslash and falls back to archive.cab when
  // that is empty.
  EXPECT_EQ(baseName("dir/sub\\x.cab"), "x.cab");
  EXPECT_EQ(baseName(""), "archive.cab");
  EXPECT_EQ(baseName("dir/"), "archive.cab");
}

TEST(CabPart, Checksums) {
  // One whole word, then the fifth byte alone; then the size fields.
  const std::string data = "\x01\x02\x03\x04\x05";
  // The sum is 0x04030201 ^ 0x05 = 0x04030204: the whole word is read little-endian, while tail
  // bytes are shifted in with the first byte highest.
  EXPECT_EQ(checksum(data, 0), 0x04030201u ^ 0x05u);
  EXPECT_EQ(checksum("\x01\x02", 0), 0x0102u);
  EXPECT_EQ(checksum("\x01\x02\x03", 0), 0x010203u);
  // The second argument seeds the XOR, so empty data returns the seed unchanged.
  EXPECT_EQ(checksum("", 7), 7u);
  const std::string sizes("\x05\x00\x05\x00", 4);
  // The four size bytes 05 00 05 00 fold in as the little-endian word 0x00050005 after the data's
  // sum.
  EXPECT_EQ(blockChecksum(data, sizes), (0x04030201u ^ 0x05u) ^ 0x00050005u);
}

// Long data is summed several words at a time: every length around those
// steps (and the tail bytes after them) must give the word-by-word sum.
TEST(CabPart, ChecksumsOfLongDataMatchWordByWord) {
  std::string data;
  // Bytes from (i*73+11)&0xFF vary enough that a misplaced word changes the sum.
  for (int i = 0; i < 200; ++i) data.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
  // Every length from 0 to 200 covers each tail of 0 to 3 bytes after each multi-word step.
  for (size_t n = 0; n <= data.size(); ++n) {
    const std::string_view b(data.data(), n);
    uint32_t want = 0x5EED;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) want ^= LE32(b.data() + i);
    uint32_t tail = 0;
    // The reference shifts tail bytes in the same way, first byte highest, so 01 02 03 gives
    // 0x010203.
    for (; i < n; ++i) tail = tail << 8 | static_cast<unsigned char>(b[i]);
    EXPECT_EQ(checksum(b, 0x5EED), want ^ tail) << n;
  }
}

}  // namespace
}  // namespace qv::archive::cab

// The records the ZIP writer produces, checked field by field: time and
// attribute conversions, the 32/64-bit switches at their exact boundaries,
// the end records and the refusal of fields that do not fit their lengths.
#include <gtest/gtest.h>

#include "archive/binary.h"
#include "archive/format/zip/write_records.h"

namespace qv::archive::zip::testing {
namespace {

// Checks the ZIP writer's record builders against hand-computed bytes: time and attribute
// conversions, the NTFS extra field, local and central headers around the ZIP64 switch, name and
// comment limits, and the end records. Each test builds its input directly and reads fields back
// at fixed little-endian offsets, so a layout change shows up as a wrong offset here. Local turns
// a local civil time into a Time and fails the test when the zone cannot represent it.
Time Local(int64_t y, int mo, int d, int h, int mi, int s) {
  const std::optional<Time> t = FromLocalCivil(CivilTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi,
                                                         .second = s});
  // On failure the zero Time is returned, the same value the "unset" cases use, so the loop keeps
  // running.
  EXPECT_TRUE(t.has_value());
  return t.value_or(Time{});
}

uint16_t At16(const std::string& b, size_t off) { return LE16(b.data() + off); }
uint32_t At32(const std::string& b, size_t off) { return LE32(b.data() + off); }
uint64_t At64(const std::string& b, size_t off) { return LE64(b.data() + off); }

TEST(ZipWriteRecords, DOSTime) {
  struct Case {
    const char* why;
    Time t;
    uint16_t date, time;
  };
  // Date packs (year-1980)<<9 | month<<5 | day, time hour<<11 | minute<<5 | second/2: unset and
  // pre-1980 fall to 33 (1980-01-01 00:00), past 2107 clamps to 0xFF9F/0xBF7D (2107-12-31
  // 23:59:58), and 31 s packs as 15.
  const Case cases[] = {
      {"unset", Time{}, 33, 0},
      {"before 1980", Local(1979, 12, 31, 23, 59, 59), 33, 0},
      {"after 2107", Local(2108, 1, 1, 0, 0, 0), 0xFF9F, 0xBF7D},
      {"odd seconds round down", Local(2024, 3, 15, 13, 47, 31), (44 << 9) | (3 << 5) | 15,
       (13 << 11) | (47 << 5) | 15},
      {"first day", Local(1980, 1, 1, 0, 0, 0), 33, 0},
      {"last second", Local(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D},
  };
  for (const Case& c : cases) {
    const DosDateTime d = toDOSTime(c.t);
    EXPECT_EQ(d.date, c.date) << c.why;
    EXPECT_EQ(d.time, c.time) << c.why;
  }
}

TEST(ZipWriteRecords, Filetime) {
  struct Case {
    const char* why;
    Time t;
    uint64_t want;
  };
  // FILETIME counts 100-ns ticks since 1601. FromUnix(1, 199) gives 10000000 ticks plus 1 for 199
  // ns, the last 99 ns dropped; -50 ns truncates toward zero to the epoch itself. Outside
  // 1700..2200 the result is 0, as for unset.
  const Case cases[] = {
      {"unset", Time{}, 0},
      {"the Unix epoch", Time::FromUnix(0), 116444736000000000ull},
      {"sub-tick nanoseconds cut", Time::FromUnix(1, 199), 116444736000000000ull + 10000000 + 1},
      {"before the epoch, toward zero", Time::FromUnix(-1, 999999950), 116444736000000000ull},
      {"1699 is out", *Time::FromCivil(CivilTime{.year = 1699, .month = 12, .day = 31}), 0},
      {"1700 is in", *Time::FromCivil(CivilTime{.year = 1700}), 116444736000000000ull - 86400ull * 98615 * 10000000},
      {"2201 is out", *Time::FromCivil(CivilTime{.year = 2201}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(toFiletime(c.t), c.want) << c.why;
}

TEST(ZipWriteRecords, AttributesAndVersionMadeBy) {
  struct Case {
    const char* why;
    bool dir, ro, hidden, sys, archive;
    uint32_t unixMode;
    uint32_t attrs;
    uint16_t madeBy;
  };
  // The low byte holds 0x10 for a folder and 0x20 for every file here, whatever Archive says, plus
  // 0x01, 0x02 and 0x04 for read-only, hidden and system. A non-zero mode fills the top 16 bits as
  // a regular file or directory and makes the made-by high byte 3.
  const Case cases[] = {
      {"folder without mode", true, false, false, false, false, 0, 0x10, 0x002D},
      {"read-only file 0644", false, true, false, false, false, 0644, (0100644u << 16) | 0x21, 0x032D},
      {"folder 0755", true, false, false, false, false, 0755, (0040755u << 16) | 0x10, 0x032D},
      {"hidden system file, archive flag ignored", false, false, true, true, true, 0, 0x26, 0x002D},
      {"kind bits of the mode dropped", false, false, false, false, false, mode::kSymlink | 0777,
       (0100777u << 16) | 0x20, 0x032D},
  };
  for (const Case& c : cases) {
    Entry e;
    e.IsDir = c.dir;
    e.Attrs = {.ReadOnly = c.ro, .Hidden = c.hidden, .System = c.sys, .Archive = c.archive, .UnixMode = c.unixMode};
    EXPECT_EQ(externalAttrs(e), c.attrs) << c.why;
    EXPECT_EQ(versionMadeBy(e), c.madeBy) << c.why;
  }
}

TEST(ZipWriteRecords, NtfsTimesOnlyWhenATimeIsValid) {
  Entry e;
  EXPECT_EQ(ntfsTimes(e), "");
  e.ModTime = Time::FromUnix(-5'000'000'000'000);  // far outside 1700..2200
  // A time outside the FILETIME range counts as absent, so the field is still omitted.
  EXPECT_EQ(ntfsTimes(e), "");
  // One valid time emits the whole field; the other two slots are written as 0.
  e.Attrs.CreatedAt = Time::FromUnix(0);
  const std::string f = ntfsTimes(e);
  // Tag 0x000A and size 32, four reserved bytes, attribute tag 1 and size 24, then modification,
  // access and creation at 12, 20 and 28.
  ASSERT_EQ(f.size(), 36u);
  EXPECT_EQ(At16(f, 0), 0x000A);
  EXPECT_EQ(At16(f, 2), 32);
  EXPECT_EQ(At16(f, 8), 1);
  EXPECT_EQ(At16(f, 10), 24);
  EXPECT_EQ(At64(f, 12), 0u);  // modification out of range
  EXPECT_EQ(At64(f, 20), 0u);  // access unset
  EXPECT_EQ(At64(f, 28), 116444736000000000ull);
}

// The 32/64-bit switch at its boundaries, in both headers.
TEST(ZipWriteRecords, Zip64Boundaries) {
  struct Case {
    const char* why;
    int64_t size, compSize, offset;
    uint16_t version;
    uint32_t size32, comp32, offset32;
    uint16_t localExtra, centralExtra;  // ZIP64 field data size, 0 for none
  };
  // The switch happens at 0xFFFFFFFF itself: 0xFFFFFFFE keeps version 20, 0xFFFFFFFF writes all
  // ones and moves the value to the extra field with version 45. The sizes travel as a pair (16
  // bytes in both headers), and the offset adds 8 bytes to the central header only.
  const Case cases[] = {
      {"all small", 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 20, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0, 0},
      {"size exactly 0xFFFFFFFF", 0xFFFFFFFF, 100, 0, 45, 0xFFFFFFFF, 0xFFFFFFFF, 0, 16, 16},
      {"compressed size big", 10, 0x100000000, 0, 45, 0xFFFFFFFF, 0xFFFFFFFF, 0, 16, 16},
      {"offset exactly 0xFFFFFFFF", 5, 5, 0xFFFFFFFF, 45, 5, 5, 0xFFFFFFFF, 0, 8},
      {"everything big", 0x123456789, 0x100000001, 0x200000000, 45, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 16, 24},
  };
  Entry e;
  for (const Case& c : cases) {
    // Both builders get the same big64For result, so the local and central headers agree on the
    // switch.
    MemberRecord m{.entry = &e, .name = "n", .method = 8, .crc = 0xDEADBEEF, .size = c.size, .compSize = c.compSize,
                   .offset = c.offset, .big = big64For(c.size, c.compSize, c.offset)};
    Result<std::string> local = localHeader(m);
    Result<std::string> central = centralHeader(m);
    ASSERT_TRUE(local.ok() && central.ok()) << c.why;
    EXPECT_EQ(At32(*local, 0), 0x04034B50u);
    EXPECT_EQ(At16(*local, 4), c.version) << c.why;
    EXPECT_EQ(At32(*local, 14), 0xDEADBEEFu);
    EXPECT_EQ(At32(*local, 18), c.comp32) << c.why;
    EXPECT_EQ(At32(*local, 22), c.size32) << c.why;
    EXPECT_EQ(At16(*local, 28), c.localExtra ? c.localExtra + 4 : 0) << c.why;
    EXPECT_EQ(At32(*central, 0), 0x02014B50u);
    EXPECT_EQ(At16(*central, 6), c.version) << c.why;
    EXPECT_EQ(At32(*central, 20), c.comp32) << c.why;
    EXPECT_EQ(At32(*central, 24), c.size32) << c.why;
    EXPECT_EQ(At32(*central, 42), c.offset32) << c.why;
    ASSERT_EQ(At16(*central, 30), c.centralExtra ? c.centralExtra + 4 : 0) << c.why;
    if (c.centralExtra == 0) continue;
    // The central header is 46 bytes and the name "n" one byte, so the extra field starts at 47.
    const size_t x = 46 + 1;
    EXPECT_EQ(At16(*central, x), 1);
    EXPECT_EQ(At16(*central, x + 2), c.centralExtra);
    size_t at = x + 4;
    // Inside the field the sizes come first, then the offset, each only when needed.
    if (c.localExtra) {
      EXPECT_EQ(At64(*central, at), static_cast<uint64_t>(c.size)) << c.why;
      EXPECT_EQ(At64(*central, at + 8), static_cast<uint64_t>(c.compSize)) << c.why;
      EXPECT_EQ(At64(*local, 30 + 1 + 4), static_cast<uint64_t>(c.size)) << c.why;
      at += 16;
    }
    if (c.offset32 == 0xFFFFFFFF) {
      EXPECT_EQ(At64(*central, at), static_cast<uint64_t>(c.offset)) << c.why;
    }
  }
}

// 65535 is the largest 16-bit name length; one byte more makes both builders fail instead of
// truncating.
TEST(ZipWriteRecords, FieldsThatDoNotFitAreRefused) {
  Entry e;
  const std::string longName(65536, 'n');
  const MemberRecord tooLong{.entry = &e, .name = longName};
  EXPECT_FALSE(localHeader(tooLong).ok());
  EXPECT_FALSE(centralHeader(tooLong).ok());
  const std::string fits(65535, 'n');
  const MemberRecord ok{.entry = &e, .name = fits};
  Result<std::string> local = localHeader(ok);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(At16(*local, 26), 65535);
}

TEST(ZipWriteRecords, CommentCut) {
  struct Case {
    const char* why;
    std::string comment;
    size_t want;
  };
  const std::string ascii(70000, 'c');
  // "가" is three bytes: 21845 of them fill 65535 bytes exactly.
  std::string hangul;
  for (int i = 0; i < 23000; ++i) hangul += "가";
  std::string shifted = "x" + hangul;  // the cut now falls inside a character
  // storedComment keeps at most 65535 bytes without splitting a UTF-8 sequence: after the leading
  // "x" the 21845th character would end at byte 65536, so the cut backs off to 1 + 3*21844 =
  // 65533.
  const Case cases[] = {
      {"short", "hello", 5},
      {"70000 bytes", ascii, 65535},
      {"cut on a character boundary", hangul, 65535},
      {"cut inside a character backs off", shifted, 65533},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storedComment(c.comment).size(), c.want) << c.why;
    Entry e;
    e.Comment = c.comment;
    // A default Entry has no times, so there is no extra field: 46 bytes, the 1-byte name, then
    // the comment.
    Result<std::string> central = centralHeader(MemberRecord{.entry = &e, .name = "a"});
    ASSERT_TRUE(central.ok());
    EXPECT_EQ(At16(*central, 32), c.want) << c.why;
    EXPECT_EQ(central->size(), 46 + 1 + c.want) << c.why;
  }
}

TEST(ZipWriteRecords, EndRecords) {
  struct Case {
    const char* why;
    uint64_t entries, cdSize, cdOffset;
    bool zip64;
    uint16_t count16;
    uint32_t size32, offset32;
  };
  // ZIP64 records appear once the count reaches 0xFFFF or the offset 0xFFFFFFFF, and the
  // overflowing field then holds all ones; 65534 and 0xFFFFFFFE still fit.
  const Case cases[] = {
      {"empty", 0, 0, 0, false, 0, 0, 0},
      {"65534 entries", 65534, 100, 200, false, 65534, 100, 200},
      {"65535 entries", 65535, 100, 200, true, 0xFFFF, 100, 200},
      {"directory offset 0xFFFFFFFF", 1, 46, 0xFFFFFFFF, true, 1, 46, 0xFFFFFFFF},
      {"directory offset 0xFFFFFFFE", 1, 46, 0xFFFFFFFE, false, 1, 46, 0xFFFFFFFE},
  };
  for (const Case& c : cases) {
    io::StringWriter sink;
    // Starting the OffsetWriter at cdOffset places the directory there without writing those
    // bytes.
    OffsetWriter out(sink, static_cast<int64_t>(c.cdOffset));
    const std::string cd(c.cdSize, 'd');
    ASSERT_FALSE(writeCentralDirectory(Context::Background(), out, cd, c.entries, nullptr)) << c.why;
    const std::string& b = sink.str();
    const size_t tail = c.cdSize + (c.zip64 ? 56 + 20 : 0);
    ASSERT_EQ(b.size(), tail + 22) << c.why;
    const std::string end = b.substr(tail);
    EXPECT_EQ(At32(end, 0), 0x06054B50u);
    EXPECT_EQ(At16(end, 8), c.count16) << c.why;
    EXPECT_EQ(At16(end, 10), c.count16) << c.why;
    EXPECT_EQ(At32(end, 12), c.size32) << c.why;
    EXPECT_EQ(At32(end, 16), c.offset32) << c.why;
    EXPECT_EQ(At16(end, 20), 0);
    if (!c.zip64) continue;
    const std::string z = b.substr(c.cdSize, 56);
    EXPECT_EQ(At32(z, 0), 0x06064B50u);
    // 44 is the record size after its size field: 56 less the 4-byte signature and the 8-byte
    // size.
    EXPECT_EQ(At64(z, 4), 44u);
    EXPECT_EQ(At16(z, 12), 45);
    EXPECT_EQ(At64(z, 24), c.entries);
    EXPECT_EQ(At64(z, 32), c.entries);
    EXPECT_EQ(At64(z, 40), c.cdSize);
    EXPECT_EQ(At64(z, 48), c.cdOffset);
    const std::string loc = b.substr(c.cdSize + 56, 20);
    EXPECT_EQ(At32(loc, 0), 0x07064B50u);
    // The locator points at the ZIP64 end record, right after the directory.
    EXPECT_EQ(At64(loc, 8), c.cdOffset + c.cdSize);
    EXPECT_EQ(At32(loc, 16), 1u);
  }
}

TEST(ZipWriteRecords, CentralDirectoryStopsWhenCancelled) {
  CancelScope scope(Context::Background());
  scope.Cancel();
  io::StringWriter sink;
  OffsetWriter out(sink);
  // Already cancelled, the call fails and writes nothing, not even the end record.
  EXPECT_TRUE(Is(writeCentralDirectory(scope.Ctx(), out, "", 0, nullptr), ErrContextCanceled));
  EXPECT_EQ(sink.str(), "");
}

}  // namespace
}  // namespace qv::archive::zip::testing

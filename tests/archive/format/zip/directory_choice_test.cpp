// Which end record and which directory the reader trusts: archives built to
// fool the choice (a stored ZIP's own directory and end record inside the
// archive, a program before the archive that looks like local headers,
// ZIP64 end records damaged each way). Whatever is chosen, no member may
// come out with bytes other than its own, and what is not confirmed is
// reported as damage.
#include <gtest/gtest.h>

#include <vector>

#include "archive/binary.h"
#include "archive/format/zip/reader.h"
#include "archive/format/zip/zip_test_util.h"

namespace qv::archive::zip::testing {
namespace {

const char kDamaged[] = "archive: 손상된 아카이브: ";

Member File(std::string name, std::string data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

std::string Patch(std::string s, size_t at, std::string_view bytes) {
  s.replace(at, bytes.size(), bytes);
  return s;
}

// The end record's place in an archive without a comment.
size_t EndAt(const std::string& zip) { return zip.size() - 22; }

struct Opened {
  ReaderPtr reader;
  std::vector<Entry> entries;
  Error damage;
  int64_t base = 0;
};

Opened Open(std::string data) {
  Result<ReaderPtr> r = OpenBytes(std::move(data));
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r) return {};
  Opened o;
  o.entries = List(**r);
  o.damage = dynamic_cast<const DamageReport&>(**r).Damaged().Err;
  o.base = dynamic_cast<const ZipReader&>(**r).BaseOffset();
  o.reader = std::move(*r);
  return o;
}

// Every member listed reads whole with exactly the bytes of the member of
// that name in `want`, and the listing is exactly `want`'s names in order.
void ExpectMembers(Opened& o, const std::vector<Member>& want) {
  ASSERT_TRUE(o.reader);
  std::vector<std::string> names, want_names;
  for (const Entry& e : o.entries) names.push_back(e.Path);
  for (const Member& m : want) want_names.push_back(m.name);
  ASSERT_EQ(names, want_names);
  for (size_t i = 0; i < want.size(); ++i) {
    const Outcome got = ReadMember(*o.reader, o.entries[i]);
    EXPECT_FALSE(got.err) << want[i].name << ": " << got.err.Message();
    EXPECT_TRUE(got.data == want[i].data) << want[i].name << " came out with other bytes";
  }
}

std::vector<Member> InnerMembers(int n) {
  std::vector<Member> out;
  for (int i = 0; i < n; ++i) out.push_back(File("inner" + std::to_string(i) + ".txt", "inner member " + std::to_string(i)));
  return out;
}

// An archive holding a stored ZIP of `inner` members as its first member,
// then b.txt.
struct Nested {
  std::vector<Member> outer;
  std::string zip;
  size_t innerDir = 0;  // where the stored ZIP's own directory lies in zip
  size_t outerDir = 0;
};

Nested MakeNested(int inner) {
  Nested n;
  n.outer = {File("inner.zip", Simple(InnerMembers(inner))), File("b.txt", std::string(300, 'b'))};
  n.zip = Simple(n.outer);
  n.innerDir = n.zip.find("PK\x01\x02");
  n.outerDir = n.zip.find("PK\x01\x02", n.zip.find("PK\x05\x06"));
  return n;
}

// The end record's directory values bent towards the stored ZIP's own
// directory, which holds more records than the archive's: the directory
// that reaches the end records, whose first local header agrees, wins.
TEST(ZipDirectoryChoice, AnInnerDirectoryWithMoreRecordsDoesNotWin) {
  const Nested n = MakeNested(5);
  const size_t end = EndAt(n.zip);
  const auto outer_size = static_cast<uint32_t>(end - n.outerDir);
  const auto outer_offset = static_cast<uint32_t>(n.outerDir);
  const struct Case {
    const char* why;
    std::string data;
    uint32_t said_offset, said_size;
  } cases[] = {
      {"size measured back to the inner directory", Patch(n.zip, end + 12, U32(static_cast<uint32_t>(end - n.innerDir))),
       outer_offset, static_cast<uint32_t>(end - n.innerDir)},
      {"offset at the inner directory", Patch(n.zip, end + 16, U32(static_cast<uint32_t>(n.innerDir))),
       static_cast<uint32_t>(n.innerDir), outer_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Opened o = Open(c.data);
    ExpectMembers(o, n.outer);
    EXPECT_EQ(o.base, 0);
    EXPECT_EQ(o.damage.Message(),
              kDamaged + Sprintf("%d 바이트 위치의 중앙 디렉터리(%d 바이트)가 끝 레코드의 값(오프셋 %d, 크기 %d)과 다르다",
                                 n.outerDir, outer_size, c.said_offset, c.said_size));
  }

  // Unbent, the same archive is sound.
  Opened sound = Open(n.zip);
  ExpectMembers(sound, n.outer);
  EXPECT_FALSE(sound.damage) << sound.damage.Message();
}

// The last member is a stored ZIP and the archive is cut after it, so the
// end record found is the stored ZIP's own: the bytes before "its" archive
// are the outer members, which the local headers walked from the start run
// through. The archive is read from its local headers instead, as damage.
TEST(ZipDirectoryChoice, AnEndRecordInsideAStoredMember) {
  const std::vector<Member> outer = {File("a.txt", "alpha\n"), File("b.bin", std::string(700, '\x07')),
                                     File("zzinner.zip", Simple(InnerMembers(3)))};
  const std::string whole = Simple(outer);
  const size_t dir = whole.find("PK\x01\x02", whole.find("PK\x05\x06"));
  const size_t inner_at = 30 * 3 + 5 + 5 + 11 + 6 + 700;  // the stored ZIP's first byte
  ASSERT_EQ(whole.compare(inner_at, 4, "PK\x03\x04"), 0);
  std::string no_sig = whole;
  no_sig[EndAt(whole)] = 'Q';

  const struct Case {
    const char* why;
    std::string data;
  } cases[] = {
      {"cut at the directory", whole.substr(0, dir)},
      {"cut inside the directory", whole.substr(0, dir + 50)},
      {"cut inside the end record", whole.substr(0, whole.size() - 5)},
      {"end record signature broken", no_sig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Opened o = Open(c.data);
    ExpectMembers(o, outer);
    EXPECT_TRUE(Is(o.damage, ErrCorrupt));
    EXPECT_EQ(o.damage.Message().rfind(kDamaged + Sprintf("EOCD 가 가리키는 아카이브의 시작(%d 바이트 위치)이 항목 "
                                                          "\"zzinner.zip\" 안에 있다: 로컬 헤더에서 항목 3개를 읽고",
                                                          inner_at),
                                       0),
              0u)
        << o.damage.Message();
  }

  // The stored ZIP alone, as a file of its own, is a sound archive.
  Opened alone = Open(outer[2].data);
  ExpectMembers(alone, InnerMembers(3));
  EXPECT_FALSE(alone.damage);
}

// Programs before the archive that look like local headers keep their
// archive: the local headers walked from the start stop before it, or end
// exactly where it begins.
TEST(ZipDirectoryChoice, StubsThatLookLikeLocalHeaders) {
  const std::vector<Member> members = {File("one.txt", "first"), File("two.txt", std::string(2000, '2'))};
  const std::string stub_member = LocalRecord(File("stub.txt", "not an archive member"));
  const struct Case {
    const char* why;
    std::string prefix;
    bool absolute;
  } cases[] = {
      {"a local header, then code", stub_member + std::string(3000, '\x90'), false},
      {"a local header whose data ends where the archive begins", stub_member, false},
      {"a local header cut short", std::string("PK\x03\x04", 4) + std::string(26, '\xff'), false},
      {"a local header, then code, offsets adjusted", stub_member + std::string(3000, '\x90'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Archive a;
    a.prefix = c.prefix;
    a.members = members;
    a.absoluteOffsets = c.absolute;
    Opened o = Open(Build(a));
    ExpectMembers(o, members);
    EXPECT_EQ(o.base, c.absolute ? 0 : static_cast<int64_t>(c.prefix.size()));
    EXPECT_FALSE(o.damage) << o.damage.Message();
  }
}

// An archive as Python writes one of more than 65,535 members: ZIP64 end
// records, and a classic end record whose count is all-ones but whose
// directory size and offset are true.
struct Zip64Archive {
  std::vector<Member> members;
  std::string zip;
  size_t record = 0, locator = 0, end = 0, dir = 0;
  uint32_t dirSize = 0;
};

Zip64Archive MakeZip64(int n) {
  Zip64Archive z;
  z.members = InnerMembers(n);
  Archive a;
  a.members = z.members;
  a.zip64 = Zip64Mode::kNeeded;
  z.zip = Build(a);
  z.end = EndAt(z.zip);
  z.locator = z.end - 20;
  z.record = z.locator - 56;
  z.dir = z.zip.find("PK\x01\x02");
  z.dirSize = static_cast<uint32_t>(z.record - z.dir);
  z.zip = Patch(z.zip, z.end + 12, U32(z.dirSize) + U32(static_cast<uint32_t>(z.dir)));
  return z;
}

// ZIP64 end records lost or damaged each way: the classic end record's
// values that are not all-ones, and the directory measured back from the
// end records, still find every member; the damage is named.
TEST(ZipDirectoryChoice, Zip64EndRecordsDamagedEachWay) {
  const Zip64Archive z = MakeZip64(8);
  const std::string classic_all_ones = Patch(z.zip, z.end + 12, U32(0xFFFFFFFF));
  const std::string plain = Simple(z.members);
  const std::string no_locator = Patch(plain, EndAt(plain) + 8, U16(0xFFFF) + U16(0xFFFF));
  const std::string lost_record = "ZIP64 EOCD 레코드를 찾을 수 없다";
  const std::string lost_locator = "ZIP64 locator 시그니처가 없다";
  const std::string differs =
      Sprintf("%d 바이트 위치의 중앙 디렉터리(%d 바이트)가 끝 레코드의 값(오프셋 %d, 크기 %d)과 다르다", z.dir, z.dirSize,
              z.dir + 7, z.dirSize);

  const struct Case {
    const char* why;
    std::string data;
    std::string damage;  // after kDamaged; empty: none
  } cases[] = {
      {"sound", z.zip, ""},
      {"ZIP64 end record signature broken", Patch(z.zip, z.record + 3, "\x07"), lost_record},
      {"ZIP64 end record zeroed", Patch(z.zip, z.record, std::string(56, '\0')), lost_record},
      {"locator signature broken", Patch(z.zip, z.locator, "PK\x06\x08"), lost_locator},
      {"both broken", Patch(Patch(z.zip, z.locator, "PK\x06\x08"), z.record, "XXXX"), lost_locator},
      {"ZIP64 record broken, classic size all-ones", Patch(classic_all_ones, z.record, "XXXX"), lost_record},
      {"ZIP64 offset wrong", Patch(z.zip, z.record + 48, U64(z.dir + 7)), differs},
      {"ZIP64 count raised", Patch(z.zip, z.record + 32, U64(9)),
       Sprintf("%d 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 9개 중 8개만 있다", z.record)},
      {"all-ones counts and no ZIP64 records", no_locator, lost_locator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Opened o = Open(c.data);
    ExpectMembers(o, z.members);
    EXPECT_EQ(o.damage ? o.damage.Message() : "", c.damage.empty() ? "" : kDamaged + c.damage);
  }

  // With every value all-ones and the ZIP64 records lost, nothing leads to
  // the directory; the local headers, each confirmed on its own, still give
  // the members, and what is lost is the damage.
  Opened o = Open(Patch(Patch(classic_all_ones, z.end + 16, U32(0xFFFFFFFF)), z.record, "XXXX"));
  ExpectMembers(o, z.members);
  EXPECT_EQ(o.damage.Message().rfind(kDamaged + lost_record + ": 로컬 헤더에서 항목 ", 0), 0u) << o.damage.Message();
}

// All-ones values are what they say when the directory found has them: an
// archive of exactly 65,535 members without ZIP64 records is sound.
TEST(ZipDirectoryChoice, AllOnesCountThatIsTrue) {
  std::vector<Member> many;
  for (int i = 0; i < 0xFFFF; ++i) many.push_back(File(std::to_string(i), ""));
  const std::string zip = Simple(many);
  ASSERT_EQ(LE16(zip.data() + EndAt(zip) + 10), 0xFFFF);
  Opened o = Open(zip);
  ASSERT_EQ(o.entries.size(), many.size());
  EXPECT_FALSE(o.damage) << o.damage.Message();
}

}  // namespace
}  // namespace qv::archive::zip::testing

namespace qv::archive::zip::testing {
namespace {

std::vector<Member> Letters(int n) {
  std::vector<Member> out;
  for (int i = 0; i < n; ++i) {
    const char c = static_cast<char>('a' + i);
    out.push_back(File(std::string(1, c) + ".txt", std::string(40 + 7 * i, c)));
  }
  return out;
}

// Where record `i` of an archive without comment lies.
size_t RecordAt(const std::string& zip, size_t i) {
  size_t at = LE32(zip.data() + EndAt(zip) + 16);
  for (; i > 0; --i) at += 46 + LE16(zip.data() + at + 28) + LE16(zip.data() + at + 30) + LE16(zip.data() + at + 32);
  return at;
}

// A record whose offset leads where another member's bytes are is damage to
// that record alone: its member fails, every other comes out whole. Records
// whose local headers all agree and still overlap are refused.
TEST(ZipDirectoryChoice, AnOffsetLeadingToAnotherMember) {
  const std::vector<Member> five = Letters(5);
  const std::string zip = Simple(five);
  auto offset_of = [&](size_t i) { return LE32(zip.data() + RecordAt(zip, i) + 42); };
  const struct Case {
    const char* why;
    size_t record;
    uint32_t offset;
  } cases[] = {
      {"at the next member's header", 1, offset_of(2)},
      {"at the member before", 3, offset_of(2)},
      {"inside the member before", 2, offset_of(1) + 40},
      {"the last, at the first", 4, offset_of(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Opened o = Open(Patch(zip, RecordAt(zip, c.record) + 42, U32(c.offset)));
    ASSERT_EQ(o.entries.size(), five.size());
    ASSERT_TRUE(o.damage);
    EXPECT_NE(o.damage.Message().find(Sprintf("항목 \"%s\" 의 로컬 헤더 오프셋(%d)", five[c.record].name, c.offset)),
              std::string::npos)
        << o.damage.Message();
    for (size_t i = 0; i < five.size(); ++i) {
      const Outcome got = ReadMember(*o.reader, o.entries[i]);
      if (i == c.record) {
        EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
      } else {
        EXPECT_FALSE(got.err) << five[i].name << ": " << got.err.Message();
        EXPECT_EQ(got.data, five[i].data);
      }
    }
  }

  // Two records of one name at one header: nothing tells which is wrong.
  std::vector<Member> twice = five;
  twice[1].name = twice[2].name;
  const std::string same = Simple(twice);
  const size_t second = RecordAt(same, 1);
  Result<ReaderPtr> r = OpenBytes(Patch(same, second + 42, U32(LE32(same.data() + RecordAt(same, 2) + 42))));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("같은 로컬 헤더를 가리킨다"), std::string::npos) << r.error().Message();
}

// Where the walk of the directory stops at a record it cannot read, the
// members after it come from their local headers; none is lost and the
// stop is the damage.
TEST(ZipDirectoryChoice, RecordsAfterADamagedOneComeFromTheLocalHeaders) {
  const std::vector<Member> five = Letters(5);
  const std::string zip = Simple(five);
  for (size_t bad : {size_t{0}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(bad);
    Opened o = Open(Patch(zip, RecordAt(zip, bad), "PK\x01\x03"));
    ExpectMembers(o, five);
    ASSERT_TRUE(o.damage);
    EXPECT_NE(o.damage.Message().find(Sprintf("%d 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다", RecordAt(zip, bad))),
              std::string::npos)
        << o.damage.Message();
  }
}

// An end record whose disk numbers or place lie loses to one whose
// directory is confirmed: the members all come out, and the damage is told.
TEST(ZipDirectoryChoice, EndRecordsScoredLikeDirectoryPlaces) {
  const std::vector<Member> five = Letters(5);
  const std::string zip = Simple(five);
  const size_t end = EndAt(zip);
  std::string comment = std::string("PK\x05\x06", 4) + " in a comment, then more of it";
  std::string commented = Patch(zip, end + 20, U16(static_cast<uint16_t>(comment.size()))) + comment;
  const struct Case {
    const char* why;
    std::string data;
    const char* damage;
  } cases[] = {
      {"this disk 255", Patch(zip, end + 4, U16(255)), "끝 레코드는 디스크 255"},
      {"directory's disk 3", Patch(zip, end + 6, U16(3)), "중앙 디렉터리는 디스크 3"},
      {"a signature in a comment cut short", commented.substr(0, commented.size() - 5), "주석이"},
      {"a signature in the bytes after the archive", zip + comment, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Opened o = Open(c.data);
    ExpectMembers(o, five);
    if (c.damage == nullptr) {
      EXPECT_FALSE(o.damage) << o.damage.Message();
    } else {
      ASSERT_TRUE(o.damage);
      EXPECT_NE(o.damage.Message().find(c.damage), std::string::npos) << o.damage.Message();
    }
  }

  // A piece of a split set opened alone stays one: its directory does not
  // lead to its own members.
  const std::vector<std::string> pieces = BuildSplit(
      [&] {
        std::vector<Member> ms = five;
        for (size_t i = 0; i < ms.size(); ++i) ms[i].diskStart = static_cast<uint16_t>(i < 3 ? 0 : 1);
        return ms;
      }(),
      3);
  Result<ReaderPtr> r = OpenBytes(pieces.back());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrMissingVolume)) << r.error().Message();
}

// The name the directory gives must be the local header's: where it is
// not, the member's data (which its CRC-32 vouches for) is read under the
// directory's name, and the archive is damaged.
TEST(ZipDirectoryChoice, ANameGivenTwiceMustAgree) {
  std::vector<Member> three = Letters(3);
  three[1].localName = "b.4xt";
  Opened o = Open(Simple(three));
  EXPECT_FALSE(o.damage) << "nothing is known before the member is opened";
  three[1].localName.reset();
  ExpectMembers(o, three);
  const Error damage = dynamic_cast<const DamageReport&>(*o.reader).Damaged().Err;
  ASSERT_TRUE(damage);
  EXPECT_TRUE(Is(damage, ErrCorrupt));
  EXPECT_EQ(damage.Message(), kDamaged + std::string("항목 \"b.txt\" 의 이름이 로컬 헤더에서는 \"b.4xt\" 다"));
}

// A cut archive whose last member is a stored ZIP written as a stream: the
// walk from the start cannot delimit that member, which begins before the
// archive its end record implies. The end record may be that member's, so
// the archive is read from its local headers, and the cut is the damage.
TEST(ZipDirectoryChoice, AnEndRecordInAMemberTheWalkCannotDelimit) {
  const std::string inner = Simple(InnerMembers(2));
  Member first = File("first.txt", std::string(300, 'f'));
  Member streamed = File("inner.zip", inner);
  streamed.flags = 0x8;
  std::string local = LocalRecord(streamed);
  // A stream's local header knows neither its CRC-32 nor its sizes.
  local.replace(14, 12, std::string(12, '\0'));
  const std::string cut = LocalRecord(first) + local;
  Opened o = Open(cut);
  ExpectMembers(o, {first});
  ASSERT_TRUE(o.damage);
  EXPECT_NE(o.damage.Message().find("항목 \"inner.zip\" 의 끝을 알 수 없어"), std::string::npos) << o.damage.Message();
}

// The end record's counts and directory size must be the directory's:
// off either way, they are damage, named, and every record is still read.
TEST(ZipDirectoryChoice, EndRecordCountsAndSizeThatDisagreeWithTheDirectory) {
  const std::vector<Member> five = InnerMembers(5);
  const std::string zip = Simple(five);
  const size_t end = EndAt(zip);
  const size_t dir = zip.find("PK\x01\x02");
  const auto dir_size = static_cast<uint32_t>(end - dir);
  std::string swapped = zip;  // bytes 9 and 10: this disk's count 0x0505, the total 0
  std::swap(swapped[end + 9], swapped[end + 10]);
  auto differs = [&](uint32_t said) {
    return Sprintf("%d 바이트 위치의 중앙 디렉터리(%d 바이트)가 끝 레코드의 값(오프셋 %d, 크기 %d)과 다르다", dir, dir_size,
                   dir, said);
  };
  const struct Case {
    const char* why;
    std::string data;
    std::string damage;  // after kDamaged
  } cases[] = {
      {"both counts one short", Patch(zip, end + 8, U16(4) + U16(4)),
       "끝 레코드는 항목이 4개라는데 중앙 디렉터리에는 5개가 있다"},
      {"count bytes 9 and 10 swapped", swapped, "끝 레코드는 항목이 0개라는데 중앙 디렉터리에는 5개가 있다"},
      {"this disk's count one short", Patch(zip, end + 8, U16(4)),
       "끝 레코드는 이 디스크의 항목이 4개라는데 중앙 디렉터리에는 5개가 있다"},
      {"both counts one over", Patch(zip, end + 8, U16(6) + U16(6)),
       Sprintf("%d 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 6개 중 5개만 있다", end)},
      {"directory size one record short", Patch(zip, end + 12, U32(dir_size - 46 - 10)), differs(dir_size - 46 - 10)},
      {"directory size 10 bytes over", Patch(zip, end + 12, U32(dir_size + 10)), differs(dir_size + 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Opened o = Open(c.data);
    ExpectMembers(o, five);
    EXPECT_EQ(o.damage.Message(), kDamaged + c.damage);
  }
}

}  // namespace
}  // namespace qv::archive::zip::testing

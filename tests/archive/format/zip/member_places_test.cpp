// Archives with a chunk of bytes cut, deleted or repeated before some of
// their members, or a piece of a split set shorter than written: the members
// past the chunk are found where the same shift puts them, each only where
// its own local header agrees with its record; the member holding the chunk
// fails, named; no member comes out with bytes other than its own; and the
// damage is reported.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/format/zip/member_places.h"
#include "archive/format/zip/reader.h"
#include "archive/format/zip/zip_test_util.h"
#include "support/codec_test_util.h"

namespace qv::archive::zip::testing {
namespace {

using codec::codectest::NoiseData;

constexpr size_t kChunk = 4096;

// Six stored members of 6,000 bytes each: a chunk fits inside one. Each
// holds bytes no other member holds, so a member read from another's place
// cannot pass for itself.
std::vector<Member> Six() {
  std::vector<Member> out;
  for (uint32_t i = 0; i < 6; ++i) {
    out.push_back({.name = "m" + std::to_string(i) + ".bin", .data = NoiseData(6000, i + 1)});
  }
  return out;
}

// Where member i's local header starts in Simple(members).
size_t HeaderAt(const std::vector<Member>& members, size_t i) {
  size_t at = 0;
  for (size_t k = 0; k < i; ++k) at += LocalRecord(members[k]).size();
  return at;
}

size_t DataAt(const std::vector<Member>& members, size_t i) { return HeaderAt(members, i) + 30 + members[i].name.size(); }

std::string Deleted(const std::string& s, size_t at, size_t n) { return s.substr(0, at) + s.substr(at + n); }
std::string Inserted(const std::string& s, size_t at, std::string_view bytes) {
  return s.substr(0, at) + std::string(bytes) + s.substr(at);
}

// What opening and reading every member gave.
struct Read {
  bool opened = false;
  std::set<std::string> whole;              // read to the end with exactly their own bytes
  std::map<std::string, std::string> fails;  // why the others failed
  Error damage;
};

// Reads every listed member; one that reads without error must carry the
// bytes of the member of its name in `want`.
Read ReadAll(std::string data, const std::vector<Member>& want, ReadOptions o = {}) {
  Read out;
  Result<ReaderPtr> r = OpenBytes(std::move(data), std::move(o));
  if (!r) {
    out.damage = r.error();
    return out;
  }
  out.opened = true;
  out.damage = dynamic_cast<const DamageReport&>(**r).Damaged().Err;
  std::map<std::string, std::string> own;
  for (const Member& m : want) own[m.name] = m.data;
  for (const Entry& e : List(**r)) {
    const Outcome got = ReadMember(**r, e);
    if (got.err) {
      out.fails[e.Path] = got.err.Message();
      continue;
    }
    EXPECT_TRUE(own.count(e.Path) != 0 && got.data == own[e.Path]) << e.Path << " came out with bytes not its own";
    out.whole.insert(e.Path);
  }
  return out;
}

std::set<std::string> Names(const std::vector<Member>& ms, std::initializer_list<size_t> which) {
  std::set<std::string> out;
  for (const size_t i : which) out.insert(ms[i].name);
  return out;
}

// A chunk cut, deleted or repeated: the members past it are found at the
// shift the directory shows; the member holding a hole fails, named.
TEST(ZipMemberPlaces, MembersPastAShiftAreFoundThere) {
  const std::vector<Member> ms = Six();
  const std::string zip = Simple(ms);
  const size_t in_m2 = DataAt(ms, 2) + 500;
  const struct Case {
    const char* why;
    std::string data;
    std::set<std::string> whole;
    std::string damage;  // a part of the damage's text
    std::string holed;   // the member failing as the one holding the hole; empty: none
  } cases[] = {
      {"the first 4 KiB cut", zip.substr(kChunk), Names(ms, {1, 2, 3, 4, 5}),
       "항목 5개는 로컬 헤더를 기록된 자리에서 옮겨진 곳에서 찾았다 (처음은 \"m1.bin\", -4096 바이트)", ""},
      {"4 KiB deleted inside m2's data", Deleted(zip, in_m2, kChunk), Names(ms, {0, 1, 3, 4, 5}),
       "항목 \"m2.bin\" 는 데이터 안에서 바이트가 빠져 데이터가 다음 항목의 로컬 헤더 위로 이어진다 (그런 항목 1개)",
       "m2.bin"},
      {"4 KiB repeated inside m2's data", Inserted(zip, in_m2, zip.substr(in_m2 - kChunk, kChunk)),
       Names(ms, {0, 1, 3, 4, 5}), "항목 3개는 로컬 헤더를 기록된 자리에서 옮겨진 곳에서 찾았다 (처음은 \"m3.bin\", 4096 바이트)",
       ""},
      {"4 KiB of zeros between m2 and m3", Inserted(zip, HeaderAt(ms, 3), std::string(kChunk, '\0')),
       Names(ms, {0, 1, 2, 3, 4, 5}), "항목 3개는 로컬 헤더를 기록된 자리에서 옮겨진 곳에서 찾았다", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Read got = ReadAll(c.data, ms);
    ASSERT_TRUE(got.opened) << got.damage.Message();
    EXPECT_EQ(got.whole, c.whole);
    EXPECT_TRUE(Is(got.damage, ErrCorrupt));
    EXPECT_NE(got.damage.Message().find(c.damage), std::string::npos) << got.damage.Message();
    if (!c.holed.empty()) {
      ASSERT_EQ(got.fails.count(c.holed), 1u);
      EXPECT_NE(got.fails.at(c.holed).find("데이터 안에서 바이트가 빠졌다"), std::string::npos) << got.fails.at(c.holed);
    }
  }

  // Unshifted, nothing is looked for elsewhere and nothing is damage.
  const Read sound = ReadAll(zip, ms);
  EXPECT_EQ(sound.whole, Names(ms, {0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(sound.damage) << sound.damage.Message();
}

// After the first 4 KiB are cut, the first member left (m1) is looked for
// at its recorded place before the shift: a local header planted there
// under its name wins only where it agrees with the record, and even then
// its data is checked, so m1 never comes out with the planted bytes.
TEST(ZipMemberPlaces, APlantedHeaderAtTheRecordedPlaceIsNotTrusted) {
  const std::vector<Member> plain = Six();
  // The bytes that land at m1's recorded offset once the chunk is cut.
  const size_t plant_at = HeaderAt(plain, 1) + kChunk - DataAt(plain, 1);
  auto planted = [&](Member fake) {
    std::vector<Member> ms = plain;
    const std::string header = LocalRecord(fake);
    ms[1].data.replace(plant_at, header.size(), header);
    return ms;
  };
  const Member other_crc{.name = "m1.bin", .data = "planted bytes"};
  Member after_data = other_crc;  // sizes and CRC-32 left to a data descriptor
  after_data.flags = kFlagDescriptor;
  after_data.crc = 0;
  after_data.size = 0;
  after_data.compSize = 0;
  const struct Case {
    const char* why;
    Member fake;
    std::set<size_t> whole;
  } cases[] = {
      {"same name, another CRC-32", other_crc, {1, 2, 3, 4, 5}},
      // Its values are left to a descriptor, and what stands where the
      // record's data would end records none of them.
      {"same name, sizes in a data descriptor", after_data, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<Member> ms = planted(c.fake);
    const Read got = ReadAll(Simple(ms).substr(kChunk), ms);
    ASSERT_TRUE(got.opened) << got.damage.Message();
    std::set<std::string> want;
    for (const size_t i : c.whole) want.insert(ms[i].name);
    EXPECT_EQ(got.whole, want);
    EXPECT_TRUE(Is(got.damage, ErrCorrupt));
  }
}

// A hole over the last member's tail and the directory's first record,
// with the end record whole: its offset now points past the directory, and
// the records standing back from the end record are what is left of it.
// The member whose record was lost comes from its local header.
TEST(ZipMemberPlaces, ADirectoryWhoseStartIsLostIsFoundBackFromTheEnd) {
  const std::vector<Member> ms = Six();
  const std::string zip = Simple(ms);
  const size_t dir = HeaderAt(ms, ms.size());
  const size_t hole_at = dir + 20 - kChunk;
  // A signature that starts no chain of records, left in the last member's
  // data inside the recorded directory size back from the end record.
  std::vector<Member> signed_tail = ms;
  signed_tail[5].data.replace(signed_tail[5].data.size() - (kChunk - 20) - 10, 6, std::string("PK\x01\x02\x14\x00", 6));
  const std::string signed_zip = Simple(signed_tail);
  const struct Case {
    const char* why;
    std::string data;
    const std::vector<Member>& members;
  } cases[] = {
      {"4 KiB hole", Deleted(zip, hole_at, kChunk), ms},
      {"4 KiB hole, a stray signature before the records", Deleted(signed_zip, hole_at, kChunk), signed_tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Read got = ReadAll(c.data, c.members);
    ASSERT_TRUE(got.opened) << got.damage.Message();
    EXPECT_EQ(got.whole, Names(ms, {0, 1, 2, 3, 4}));
    ASSERT_EQ(got.fails.size(), 1u);
    EXPECT_EQ(got.fails.count("m5.bin"), 1u);  // its tail is in the hole
    const size_t found = dir - kChunk + 20 + (46 + 6 - 20);
    EXPECT_EQ(got.damage.Message().rfind(Sprintf("archive: 손상된 아카이브: %d 바이트 위치의 중앙 디렉터리", found), 0), 0u)
        << got.damage.Message();
    EXPECT_NE(
        got.damage.Message().find("중앙 디렉터리 레코드가 없는 항목 1개를 로컬 헤더에서 찾았다 (처음은 \"m0.bin\")"),
        std::string::npos)
        << got.damage.Message();
  }
}

// A split set one of whose pieces lost bytes inside its last member: that
// member's bytes run over the next piece's first local header. It fails,
// named; the set is not refused as one with overlapping members.
TEST(ZipMemberPlaces, APieceShortOfBytesCostsTheMemberThatHoldsTheHole) {
  std::vector<Member> ms = Six();
  for (size_t i = 0; i < ms.size(); ++i) ms[i].diskStart = static_cast<uint16_t>(i / 2);
  std::vector<std::string> pieces = BuildSplit(ms, 3);
  const std::string sound_piece = pieces[0];
  pieces[0] = Deleted(pieces[0], DataAt(ms, 1) + 500, 1000);
  EnsureRegistered();
  Result<ReaderPtr> r = NewReader(Context::Background(), SplitSource(pieces), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const DamageReport::Damage damage = dynamic_cast<const DamageReport&>(**r).Damaged();
  EXPECT_EQ(damage.Err.Message(),
            "archive: 손상된 아카이브: 항목 \"m1.bin\" 는 데이터 안에서 바이트가 빠져 데이터가 다음 항목의 로컬 헤더 위로 "
            "이어진다 (그런 항목 1개)");
  EXPECT_EQ(damage.Ref, 1);
  for (const Entry& e : List(**r)) {
    SCOPED_TRACE(e.Path);
    const Outcome got = ReadMember(**r, e);
    if (e.Path == "m1.bin") {
      EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
      continue;
    }
    EXPECT_FALSE(got.err) << got.err.Message();
    EXPECT_TRUE(got.data == ms[static_cast<size_t>(e.Ref)].data);
  }

  pieces[0] = sound_piece;
  r = NewReader(Context::Background(), SplitSource(pieces), {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_FALSE(dynamic_cast<const DamageReport&>(**r).Damaged().Err);
}

// The one comparison of a local header with its record, behind both the
// search at shifted places and the check of the first record's header: the
// name decides whether a header is the member's at all, and the fields that
// read the data decide whether it is whole. Where the header's flag leaves
// the CRC-32 and sizes to a data descriptor, its own fields count for
// nothing and the descriptor after the data is compared instead (nothing is,
// where none stands there); all-ones values without their ZIP64 value are
// the record's.
TEST(ZipMemberPlaces, ALocalHeaderAgreesWithItsRecordOnlyWhereItReadsTheDataAlike) {
  const std::string text = "hello, world";
  const Member plain{.name = "a.txt", .data = text};
  // Behind WinZip AES-256: the record's copy and a header to match it.
  const Member aes{.name = "a.txt", .data = text, .method = 99, .flags = 1, .localExtra = AesExtra(1, 3, 0)};
  auto record = [&](uint16_t flags, bool with_aes) {
    MemberInfo how;
    how.flags = flags;
    how.hasAES = with_aes;
    how.aesStrength = with_aes ? 3 : 0;
    const auto n = static_cast<int64_t>(text.size());
    return RecordedTwice{"a.txt", DataCopy{how, n, n, Crc(text)}};
  };
  auto edited = [](Member m, const std::function<void(Member&)>& edit) {
    edit(m);
    return LocalRecord(m);
  };
  auto zeros = [](uint16_t flags) {
    return [flags](Member& m) {
      m.localFlags = flags;
      m.localCrc = 0;
      m.localSize = 0;
      m.localCompSize = 0;
    };
  };
  static constexpr int64_t kAllOnes = 0xFFFFFFFF;
  const struct Case {
    const char* why;
    std::string header;
    RecordedTwice record;
    Agreement want;
  } cases[] = {
      {"the same fields", LocalRecord(plain), record(0, false), Agreement::kWhole},
      {"no local header there", "garbage, not a header at all", record(0, false), Agreement::kNone},
      {"another name", edited(plain, [](Member& m) { m.localName = "b.txt"; }), record(0, false), Agreement::kNone},
      {"another CRC-32", edited(plain, [](Member& m) { m.localCrc = 1; }), record(0, false), Agreement::kName},
      {"another stored length", edited(plain, [](Member& m) { m.localCompSize = 11; }), record(0, false),
       Agreement::kName},
      {"another size", edited(plain, [](Member& m) { m.localSize = 13; }), record(0, false), Agreement::kName},
      {"another method", edited(plain, [](Member& m) { m.localMethod = 8; }), record(0, false), Agreement::kName},
      {"zeros before a data descriptor", edited(plain, zeros(kFlagDescriptor)), record(kFlagDescriptor, false),
       Agreement::kWhole},
      {"zeros where only the record announces a descriptor", edited(plain, zeros(0)), record(kFlagDescriptor, false),
       Agreement::kName},
      {"the time in the CRC-32 field, a descriptor after the data",
       edited(plain,
              [&](Member& m) {
                m.localFlags = kFlagDescriptor;
                m.localCrc = 0x5A216000;
                m.localCompSize = 0;
                m.data += U32(0x08074b50) + U32(Crc(text)) + U32(12) + U32(12);
              }),
       record(kFlagDescriptor, false), Agreement::kWhole},
      {"a descriptor after the data that records another CRC-32",
       edited(plain,
              [&](Member& m) {
                m.localFlags = kFlagDescriptor;
                m.data += U32(0x08074b50) + U32(Crc(text) ^ 1) + U32(12) + U32(12);
              }),
       record(kFlagDescriptor, false), Agreement::kName},
      {"an unsigned descriptor after the data, the next header after it",
       edited(plain,
              [&](Member& m) {
                m.localFlags = kFlagDescriptor;
                m.localCrc = 0;
                m.data += U32(Crc(text)) + U32(12) + U32(12) + "PK\x03\x04";
              }),
       record(kFlagDescriptor, false), Agreement::kWhole},
      {"zeros with no descriptor announced", edited(plain, zeros(0)), record(0, false), Agreement::kName},
      {"an all-ones stored length without its ZIP64 value",
       edited(plain, [](Member& m) { m.localCompSize = kAllOnes; }), record(0, false), Agreement::kWhole},
      {"ZIP64 values that agree",
       edited(plain,
              [&](Member& m) {
                m.localSize = m.localCompSize = kAllOnes;
                m.localExtra = Zip64Extra(text.size(), text.size(), std::nullopt, std::nullopt);
              }),
       record(0, false), Agreement::kWhole},
      {"a ZIP64 stored length that differs",
       edited(plain,
              [&](Member& m) {
                m.localSize = m.localCompSize = kAllOnes;
                m.localExtra = Zip64Extra(text.size(), text.size() + 1, std::nullopt, std::nullopt);
              }),
       record(0, false), Agreement::kName},
      {"encrypted in the header only", edited(plain, [](Member& m) { m.localFlags = 1; }), record(0, false),
       Agreement::kName},
      {"the same AES field", LocalRecord(aes), record(1, true), Agreement::kWhole},
      {"another AES strength", edited(aes, [](Member& m) { m.localExtra = AesExtra(1, 1, 0); }), record(1, true),
       Agreement::kName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    io::BytesReader ra(c.header);
    EXPECT_EQ(localAgreement(ra, ra.Size(), 0, c.record), c.want);
  }
}

}  // namespace
}  // namespace qv::archive::zip::testing

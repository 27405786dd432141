// Damage to the blocks of an archive: the members before it stay listed and
// readable, the damage is reported beside them (DamageReport) naming the
// member whose data it cut, and an archive damaged before its first member
// does not open. A header that fails its check is read past: on its own
// sizes when the headers after them pass theirs (its member then listed
// under the name it gives, and failing), else from the next header that
// passes.
// Archives are made by rar_builder.h.
#include <gtest/gtest.h>

#include <functional>

#include "archive/errors.h"
#include "archive/format/rar/rar_builder.h"
#include "archive/format/rar/rar_test_util.h"
#include "support/samples.h"

namespace qv::archive::rar::testing {
namespace {

const std::string kData[3] = {"the first member", std::string(300, 'b'), "third"};

// Three stored members m0, m1 and m2 holding kData; `spoiled` names the one
// whose header CRC does not match.
std::string Three4(bool end = true, int spoiled = -1) {
  R4Archive a;
  for (int i = 0; i < 3; ++i) {
    R4File f;
    f.name = "m" + std::to_string(i);
    f.data = kData[i];
    f.spoil_header_crc = i == spoiled;
    a.files.push_back(f);
  }
  a.end = end;
  return BuildRar4(a);
}

std::string Three5(bool end = true, int spoiled = -1) {
  R5Archive a;
  for (int i = 0; i < 3; ++i) {
    R5File f;
    f.name = "m" + std::to_string(i);
    f.data = kData[i];
    f.spoil_header_crc = i == spoiled;
    a.files.push_back(f);
  }
  a.end = end;
  return BuildRar5(a);
}

// Where member i's data begins in an archive made by Three4 or Three5.
size_t DataOf(const std::string& archive, int i) { return archive.find(kData[i]); }

struct Case {
  const char* what;
  std::string data;
  size_t listed;      // members listed
  int64_t ref;        // the member the damage cut, or -1
  const char* where;  // in the damage's text; null: the archive is sound
  int64_t unconfirmed = -1;  // the member whose header failed its check, or -1
};

TEST(RarDamage, MembersBeforeTheDamageAreKept) {
  const std::string r4 = Three4(), r5 = Three5();
  const Case cases[] = {
      {"RAR 4: end block cut", r4.substr(0, r4.size() - 3), 3, -1, "블록 헤더가 잘렸다"},
      {"RAR 4: cut inside the second member's data", r4.substr(0, DataOf(r4, 1) + 100), 2, 1,
       "항목 데이터가 파일 끝에서 잘렸다 (끊긴 항목: \"m1\")"},
      {"RAR 4: cut inside the third header", r4.substr(0, DataOf(r4, 1) + 310), 2, -1, "블록 헤더가 잘렸다"},
      {"RAR 4: third header's CRC, read on its own sizes", Three4(true, 2), 3, -1, "헤더 CRC 가 맞지 않는다", 2},
      {"RAR 4: first header's CRC, read on its own sizes", Three4(true, 0), 3, -1, "헤더 CRC 가 맞지 않는다", 0},
      {"RAR 4: no end block after a whole member", Three4(false), 3, -1, nullptr},
      {"RAR 4: cut at the end of a member's data", r4.substr(0, DataOf(r4, 1) + 300), 2, -1, nullptr},
      {"RAR 5: end header cut", r5.substr(0, r5.size() - 1), 3, -1, "헤더가 잘렸다"},
      {"RAR 5: no end header", Three5(false), 3, -1, "끝 헤더 없이 파일이 끝났다"},
      {"RAR 5: cut at the end of a member's data", r5.substr(0, DataOf(r5, 1) + 300), 2, -1, "끝 헤더 없이 파일이 끝났다"},
      {"RAR 5: cut inside the second member's data", r5.substr(0, DataOf(r5, 1) + 1), 2, 1,
       "항목 데이터가 파일 끝에서 잘렸다 (끊긴 항목: \"m1\")"},
      {"RAR 5: third header's CRC, read on its own sizes", Three5(true, 2), 3, -1, "헤더 CRC 가 맞지 않는다", 2},
      {"RAR 5: first header's CRC, read on its own sizes", Three5(true, 0), 3, -1, "헤더 CRC 가 맞지 않는다", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), c.listed);
    const auto* report = dynamic_cast<const DamageReport*>(r.value().get());
    ASSERT_NE(report, nullptr);
    const DamageReport::Damage d = report->Damaged();
    if (!c.where) {
      EXPECT_FALSE(d.Err) << d.Err.Message();
    } else {
      ASSERT_TRUE(d.Err);
      EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
      EXPECT_NE(d.Err.Message().find(c.where), std::string::npos) << d.Err.Message();
    }
    EXPECT_EQ(d.Ref, c.ref);
    for (const Entry& e : es) {
      SCOPED_TRACE(e.Path);
      Result<std::string> got = ReadMember(*r.value(), e);
      if (e.Ref == c.ref) {
        ASSERT_FALSE(got);
        EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << got.error().Message();
      } else if (e.Ref == c.unconfirmed) {
        // Its data's CRC holds, but nothing confirms the header around it.
        ASSERT_FALSE(got);
        EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << got.error().Message();
        EXPECT_NE(got.error().Message().find("확인되지 않은 헤더"), std::string::npos) << got.error().Message();
      } else {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got.value(), kData[e.Ref]);
      }
    }
  }
}

TEST(RarDamage, DamageBeforeAnyMemberFailsTheOpening) {
  const std::string r4 = Three4(), r5 = Three5();
  R4Archive bare4;
  bare4.end = false;
  R5Archive comment5;
  R5File cmt;
  cmt.name = "CMT";
  cmt.type = 3;
  cmt.data = "an archive comment";
  comment5.files = {cmt};
  const std::string c5 = BuildRar5(comment5);
  const Case cases[] = {
      {"RAR 4: cut inside the first header", r4.substr(0, DataOf(r4, 0) - 5), 0, -1, "블록 헤더가 잘렸다"},
      {"RAR 4: a main block and nothing else", BuildRar4(bare4), 0, -1, "항목 블록도 끝 블록도 없이 끝났다"},
      {"RAR 5: cut inside the first header", r5.substr(0, DataOf(r5, 0) - 5), 0, -1, "헤더가 잘렸다"},
      {"RAR 5: cut inside a comment before any member", c5.substr(0, c5.find("comment")), 0, -1,
       "헤더의 데이터가 파일 끝에서 잘렸다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
    EXPECT_NE(r.error().Message().find(c.where), std::string::npos) << r.error().Message();
  }
}

// What a damaged archive gives, in listing order: each member's name and
// content, or "!" when it is listed but fails; members left out are absent.
using Outcomes = std::vector<std::pair<std::string, std::string>>;
Outcomes Outcome(Reader& r) {
  Outcomes out;
  for (const Entry& e : ListOf(r)) {
    Result<std::string> got = ReadMember(r, e);
    if (!got) {
      EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << e.Path << ": " << got.error().Message();
    }
    out.emplace_back(e.Path, got ? got.value() : "!");
  }
  return out;
}

// The bytes of member i's header in an archive of stored members: it begins
// where the data before it ends.
size_t HeaderAt(const std::string& archive, const std::vector<std::string>& data, size_t i, size_t first) {
  if (i == 0) return first;
  const size_t before = archive.find(data[i - 1], first);
  return before + data[i - 1].size();
}

TEST(RarDamage, AHeaderThatFailsItsCheckIsReadPast) {
  const std::string r4 = Three4(), r5 = Three5();
  // The first file header follows the signature and the main header.
  const size_t first4 = 7 + 13, first5 = 8 + 8;
  const std::vector<std::string> data(std::begin(kData), std::end(kData));
  auto with = [](std::string s, size_t at, unsigned x) {
    s[at] = static_cast<char>(s[at] ^ x);
    return s;
  };
  const size_t second4 = HeaderAt(r4, data, 1, first4), second5 = HeaderAt(r5, data, 1, first5);
  ASSERT_EQ(r5.substr(first5 + 5, 1), "\x02");  // the first file header's type
  struct Flip {
    const char* what;
    std::string archive;
    Outcomes want;
    const char* where;
  };
  const std::string& a = kData[0];
  const std::string& b = kData[1];
  const std::string& c = kData[2];
  const Flip cases[] = {
      // Its own sizes lead to the next header: listed under the damaged
      // name, and failing although the data's CRC holds.
      {"RAR 4: a name byte of the second header", with(r4, second4 + 32, 0x20), {{"m0", a}, {"M1", "!"}, {"m2", c}},
       "(오프셋 " },
      {"RAR 5: a name byte of the second header", with(r5, r5.find("m1"), 0x20), {{"m0", a}, {"M1", "!"}, {"m2", c}},
       "헤더 CRC 가 맞지 않는다"},
      // Its flags say the member goes on from or into another volume: that
      // is its word alone, and the member fails whatever it says.
      {"RAR 5: the second header says it goes on from a volume before", with(r5, second5 + 6, 0x08),
       {{"m0", a}, {"m1", "!"}, {"m2", c}}, "헤더 CRC 가 맞지 않는다"},
      {"RAR 5: the second header says it goes on in the next volume", with(r5, second5 + 6, 0x10),
       {{"m0", a}, {"m1", "!"}, {"m2", c}}, "헤더 CRC 가 맞지 않는다"},
      // Its data CRC field: read on its sizes, and the data's CRC fails it.
      {"RAR 4: the data CRC field of the second header", with(r4, second4 + 16, 0x01),
       {{"m0", a}, {"m1", "!"}, {"m2", c}}, "헤더 CRC 가 맞지 않는다"},
      // Its size: nothing leads on, so the next header that passes is found.
      {"RAR 4: the size field of the second header", with(r4, second4 + 5, 0x40), {{"m0", a}, {"m2", c}},
       "바이트를 건너뛰었다"},
      {"RAR 5: the size of the second header", with(r5, second5 + 4, 0x40), {{"m0", a}, {"m2", c}},
       "바이트를 건너뛰었다"},
      {"RAR 4: the data size of the first header", with(r4, first4 + 8, 0x01), {{"m1", b}, {"m2", c}},
       "바이트를 건너뛰었다"},
      // The main header: read on when the headers after it pass.
      {"RAR 4: the main header's CRC", with(r4, 7, 0xFF), {{"m0", a}, {"m1", b}, {"m2", c}}, "(오프셋 7)"},
      {"RAR 5: the main header's flags", with(r5, 8 + 7, 0x40), {{"m0", a}, {"m1", b}, {"m2", c}}, "(오프셋 8)"},
      // The end block: the members before it are all there.
      {"RAR 4: the end block's type", with(r4, r4.size() - 5, 0x01), {{"m0", a}, {"m1", b}, {"m2", c}},
       "데이터 크기 필드가 없다"},
  };
  for (const Flip& f : cases) {
    SCOPED_TRACE(f.what);
    Result<ReaderPtr> r = OpenBytes(f.archive);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(Outcome(*r.value()), f.want);
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    ASSERT_TRUE(d.Err) << "a damaged archive is never sound";
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    EXPECT_NE(d.Err.Message().find(f.where), std::string::npos) << d.Err.Message();
  }
}

// The search for the next header reads a candidate only as far as it
// reaches: a file block that claims fewer bytes than its fixed part, at the
// very end of the input, is no header (and its name length is never read).
TEST(RarDamage, TheSearchReadsNoCandidatePastItsEnd) {
  const std::string r4 = Three4();
  const std::vector<std::string> data(std::begin(kData), std::end(kData));
  const size_t second4 = HeaderAt(r4, data, 1, 7 + 13);
  std::string cut = r4.substr(0, second4 + 40);
  cut[second4 + 5] = static_cast<char>(cut[second4 + 5] ^ 0x40);  // its size: the search runs
  cut += std::string("\x4a\xa5\x74\x00\x00\x07\x00", 7);     // a 7-byte "file block" at the end
  Result<ReaderPtr> r = OpenBytes(cut);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Outcome(*r.value()), (Outcomes{{"m0", kData[0]}}));
  EXPECT_TRUE(dynamic_cast<const DamageReport&>(*r.value()).Damaged().Err);
}

// A damaged header never comes out on its word, whatever vouches for its
// data; a folder it describes is left out, as nothing is read to make one.
TEST(RarDamage, ADamagedHeaderNeverComesOut) {
  struct Trust {
    const char* what;
    std::string archive;
    Outcomes want;
  };
  R4Archive same4;
  R4File f4;
  f4.name = "same";
  f4.data = "first";
  same4.files.push_back(f4);
  f4.data = "second, its header damaged";
  f4.spoil_header_crc = true;
  same4.files.push_back(f4);
  R4Archive dir4;
  R4File d4;
  d4.name = "folder";
  d4.dir = true;
  d4.spoil_header_crc = true;
  R4File after4;
  after4.name = "after";
  after4.data = "after the folder";
  dir4.files = {d4, after4};
  R5Archive nocrc5;
  R5File n5;
  n5.name = "unchecked";
  n5.data = "no checksum to vouch";
  n5.crc = false;
  n5.spoil_header_crc = true;
  R5File kept5;
  kept5.name = "kept";
  kept5.data = "sound";
  nocrc5.files = {n5, kept5};
  const Trust cases[] = {
      {"RAR 4: a damaged header with another member's name", BuildRar4(same4), {{"same", "first"}, {"same", "!"}}},
      {"RAR 4: a damaged folder header", BuildRar4(dir4), {{"after", "after the folder"}}},
      {"RAR 5: a damaged header without a checksum", BuildRar5(nocrc5), {{"unchecked", "!"}, {"kept", "sound"}}},
  };
  for (const Trust& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ReaderPtr> r = OpenBytes(c.archive);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(Outcome(*r.value()), c.want);
    EXPECT_TRUE(dynamic_cast<const DamageReport&>(*r.value()).Damaged().Err);
  }
}

// Inputs made to fool the search: an archive stored as a member holds
// headers that pass their checks, and bytes inside data may pass a CRC-16
// by themselves. Neither may stand in for the outer archive's headers.
TEST(RarDamage, TheSearchIsNotFooledByHeadersInsideData) {
  R4Archive inner;
  for (const char* n : {"inner-a", "inner-b", "inner-c"}) {
    R4File f;
    f.name = n;
    f.data = std::string("content of ") + n;
    inner.files.push_back(f);
  }
  R4Archive outer;
  R4File first;
  first.name = "first";
  first.data = "the first outer member";
  R4File nested;
  nested.name = "nested.rar";
  nested.data = BuildRar4(inner);
  R4File last;
  last.name = "last";
  last.data = "the last outer member";
  outer.files = {first, nested, last};
  std::string arc = BuildRar4(outer);
  // The nested member's header size field: its own sizes lead nowhere.
  const size_t nested_at = arc.find("the first outer member") + first.data.size();
  arc[nested_at + 5] = static_cast<char>(arc[nested_at + 5] ^ 0x40);
  Result<ReaderPtr> r = OpenBytes(arc);
  ASSERT_TRUE(r) << r.error().Message();
  const Outcomes want = {{"first", first.data}, {"last", last.data}};
  EXPECT_EQ(Outcome(*r.value()), want);
  const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
  EXPECT_NE(d.Err.Message().find("바이트를 건너뛰었다"), std::string::npos) << d.Err.Message();

  // The same for RAR 5.
  R5Archive inner5;
  for (const char* n : {"inner-a", "inner-b"}) {
    R5File f;
    f.name = n;
    f.data = std::string("content of ") + n;
    inner5.files.push_back(f);
  }
  R5Archive outer5;
  R5File o1, o2, o3;
  o1.name = "first";
  o1.data = "the first outer member";
  o2.name = "nested.rar";
  o2.data = BuildRar5(inner5);
  o3.name = "last";
  o3.data = "the last outer member";
  outer5.files = {o1, o2, o3};
  std::string arc5 = BuildRar5(outer5);
  const size_t nested5 = arc5.find(o1.data) + o1.data.size();
  arc5[nested5 + 4] = static_cast<char>(arc5[nested5 + 4] ^ 0x40);
  Result<ReaderPtr> r5 = OpenBytes(arc5);
  ASSERT_TRUE(r5) << r5.error().Message();
  EXPECT_EQ(Outcome(*r5.value()), want);
}

// In a solid stream, the members after bytes passed over built on what was
// lost: they fail, and the members before stay whole.
TEST(RarDamage, SolidMembersAfterAGapFail) {
  const auto dir = testutil::TestDataDir("rar");
  ASSERT_TRUE(dir) << "the RAR test set is missing";
  std::string arc = ReadFileBytes(*dir / "v29_solid.rar");
  ASSERT_EQ(arc[1393 + 2], '\x74');
  arc[1393 + 5] = static_cast<char>(arc[1393 + 5] ^ 0x40);  // the third member's header size
  Result<ReaderPtr> r = OpenBytes(arc);
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  std::vector<std::string> names;
  for (const Entry& e : es) names.push_back(e.Path);
  EXPECT_EQ(names, (std::vector<std::string>{"solidbig/part0.txt", "solidbig/part1.txt", "solidbig/part3.txt",
                                             "solidbig/part4.txt"}));
  // One pass, as extraction reads a solid archive.
  std::vector<std::string> outcome;
  auto* solid = dynamic_cast<SolidReader*>(r.value().get());
  ASSERT_NE(solid, nullptr);
  Error err = solid->Stream(Context::Background(), es, [&](const Entry& e, io::Reader& in) -> Error {
    Result<std::string> got = io::ReadAll(in);
    outcome.push_back(e.Path + (got ? " whole" : " failed"));
    if (!got) {
      EXPECT_NE(got.error().Message().find("솔리드 스트림"), std::string::npos) << got.error().Message();
    }
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(outcome, (std::vector<std::string>{"solidbig/part0.txt whole", "solidbig/part1.txt whole",
                                               "solidbig/part3.txt failed", "solidbig/part4.txt failed"}));
}

// Encrypted headers cut at their last byte: the end block no longer
// decrypts, the members before it stay.
TEST(RarDamage, EncryptedHeadersCutShort) {
  const auto dir = testutil::TestDataDir("rar");
  ASSERT_TRUE(dir) << "the RAR test set is missing";
  const std::pair<const char*, const char*> sets[] = {{"v29_hdr_aes.rar", "secret"}, {"v5_hdr_aes.rar", "password"}};
  for (const auto& [name, password] : sets) {
    SCOPED_TRACE(name);
    const std::string whole = ReadFileBytes(*dir / name);
    ReadOptions o;
    o.Password = Secret(std::string_view(password));
    Result<ReaderPtr> sound = OpenBytes(whole, o);
    ASSERT_TRUE(sound) << sound.error().Message();
    Result<ReaderPtr> r = OpenBytes(whole.substr(0, whole.size() - 1), o);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(ListOf(*r.value()).size(), ListOf(*sound.value()).size());
    const DamageReport::Damage d = dynamic_cast<const DamageReport&>(*r.value()).Damaged();
    EXPECT_TRUE(Is(d.Err, ErrCorrupt)) << d.Err.Message();
    EXPECT_EQ(d.Ref, -1);
    EXPECT_FALSE(dynamic_cast<const DamageReport&>(*sound.value()).Damaged().Err);
  }
}

}  // namespace
}  // namespace qv::archive::rar::testing

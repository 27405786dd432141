// Damage to the blocks of an archive: the members before it stay listed and
// readable, the damage is reported beside them (DamageReport) naming the
// member whose data it cut, and an archive damaged before its first member
// does not open. Archives are made by rar_builder.h.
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
};

TEST(RarDamage, MembersBeforeTheDamageAreKept) {
  const std::string r4 = Three4(), r5 = Three5();
  const Case cases[] = {
      {"RAR 4: end block cut", r4.substr(0, r4.size() - 3), 3, -1, "블록 헤더가 잘렸다"},
      {"RAR 4: cut inside the second member's data", r4.substr(0, DataOf(r4, 1) + 100), 2, 1,
       "항목 데이터가 파일 끝에서 잘렸다 (끊긴 항목: \"m1\")"},
      {"RAR 4: cut inside the third header", r4.substr(0, DataOf(r4, 1) + 310), 2, -1, "블록 헤더가 잘렸다"},
      {"RAR 4: third header's CRC", Three4(true, 2), 2, -1, "헤더 CRC 가 맞지 않는다"},
      {"RAR 4: no end block after a whole member", Three4(false), 3, -1, nullptr},
      {"RAR 4: cut at the end of a member's data", r4.substr(0, DataOf(r4, 1) + 300), 2, -1, nullptr},
      {"RAR 5: end header cut", r5.substr(0, r5.size() - 1), 3, -1, "헤더가 잘렸다"},
      {"RAR 5: no end header", Three5(false), 3, -1, "끝 헤더 없이 파일이 끝났다"},
      {"RAR 5: cut at the end of a member's data", r5.substr(0, DataOf(r5, 1) + 300), 2, -1, "끝 헤더 없이 파일이 끝났다"},
      {"RAR 5: cut inside the second member's data", r5.substr(0, DataOf(r5, 1) + 1), 2, 1,
       "항목 데이터가 파일 끝에서 잘렸다 (끊긴 항목: \"m1\")"},
      {"RAR 5: third header's CRC", Three5(true, 2), 2, -1, "헤더 CRC 가 맞지 않는다"},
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
      {"RAR 4: first header's CRC", Three4(true, 0), 0, -1, "헤더 CRC 가 맞지 않는다"},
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

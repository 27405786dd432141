// Archives without an end record, as a download cut before the central
// directory leaves them: the members before the cut are found by walking the
// local headers, each delimited by its sizes, its deflate stream or a data
// descriptor that matches it, and the missing directory is the damage.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/format/zip/zip_test_util.h"

namespace qv::archive::zip::testing {
namespace {

Member Stored(std::string name, std::string data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

// A data descriptor: with or without its signature, 32- or 64-bit sizes.
std::string Descriptor(bool signature, bool wide, uint32_t crc, uint64_t comp, uint64_t size) {
  std::string d = signature ? U32(0x08074b50) : "";
  d += U32(crc);
  d += wide ? U64(comp) + U64(size) : U32(static_cast<uint32_t>(comp)) + U32(static_cast<uint32_t>(size));
  return d;
}

// A member whose CRC-32 and sizes follow its data, as a writer that cannot
// go back stores it: zeros in the header.
std::string Streamed(std::string name, const std::string& plain, uint16_t method, bool signature = true,
                     bool wide = false) {
  Member m;
  m.name = std::move(name);
  m.method = method;
  m.flags = 0x0008;
  m.data = method == 8 ? Deflate(plain) : plain;
  m.crc = 0;
  m.size = 0;
  m.compSize = 0;
  return LocalRecord(m) + Descriptor(signature, wide, Crc(plain), m.data.size(), plain.size());
}

std::string DamageText(size_t members, size_t at, const std::string& why) {
  return Sprintf("archive: 손상된 아카이브: EOCD 를 찾을 수 없다: 로컬 헤더에서 항목 %d개를 읽고 %d 바이트 위치에서 "
                 "멈췄다: %s",
                 members, at, why);
}

// The archive's members and their contents, read to their ends.
std::vector<std::pair<std::string, std::string>> ReadAll(Reader& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : List(r)) {
    const Outcome o = ReadMember(r, e);
    EXPECT_FALSE(o.err) << e.Path << ": " << o.err.Message();
    out.emplace_back(e.Path, o.data);
  }
  return out;
}

using Contents = std::vector<std::pair<std::string, std::string>>;

TEST(ZipLocalWalk, WholeMembersBeforeTheCutAreRead) {
  const std::string text(3000, 't');
  const std::string a = LocalRecord(Stored("a", "alpha"));
  const std::string sound = Simple({Stored("a", "alpha"), Stored("b", "beta")});
  const size_t directory = sound.find("PK\x01\x02");
  struct Case {
    const char* why;
    std::string whole;  // the members that are there whole
    std::string rest;   // what follows them up to the cut
    Contents want;
    std::string stop;
  } cases[] = {
      {"sizes in the headers, the next cut in its data", a + LocalRecord(Stored("b", "beta")),
       LocalRecord(Stored("c", text)).substr(0, 100), {{"a", "alpha"}, {"b", "beta"}}, "데이터가 잘렸다"},
      {"cut at a member's end", a, "", {{"a", "alpha"}}, "파일이 끝났다"},
      {"cut in a header", a, LocalRecord(Stored("b", "beta")).substr(0, 20), {{"a", "alpha"}}, "로컬 헤더가 잘렸다"},
      {"cut in the directory", sound.substr(0, directory), sound.substr(directory, 30), {{"a", "alpha"}, {"b", "beta"}},
       "중앙 디렉터리가 시작되는데 끝 레코드가 없다"},
      {"stored, signed descriptor", Streamed("s", text, 0) + a, "", {{"s", text}, {"a", "alpha"}}, "파일이 끝났다"},
      {"stored, unsigned descriptor", Streamed("s", text, 0, false) + a, "", {{"s", text}, {"a", "alpha"}},
       "파일이 끝났다"},
      {"stored, ZIP64 descriptor", Streamed("s", text, 0, true, true) + a, "", {{"s", text}, {"a", "alpha"}},
       "파일이 끝났다"},
      {"stored, unsigned ZIP64 descriptor", Streamed("s", text, 0, false, true) + a, "", {{"s", text}, {"a", "alpha"}},
       "파일이 끝났다"},
      // Its ZIP64 descriptor also reads as a 32-bit one: the record after it decides.
      {"empty, ZIP64 descriptor", Streamed("e", "", 0, true, true) + a, "", {{"e", ""}, {"a", "alpha"}}, "파일이 끝났다"},
      {"deflated, descriptor", Streamed("d", text, 8) + Streamed("d2", "xyz", 8, false, true),
       LocalRecord(Stored("c", text)).substr(0, 40), {{"d", text}, {"d2", "xyz"}}, "데이터가 잘렸다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.whole + c.rest);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(ReadAll(**r), c.want);
    const auto* report = dynamic_cast<const DamageReport*>(r->get());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Damaged().Err.Message(), DamageText(c.want.size(), c.whole.size(), c.stop));
    EXPECT_EQ(report->Damaged().Ref, -1);
    EXPECT_EQ((*r)->Format().Name, "zip");
  }
}

// The walk stops at the first member whose end it cannot tell; the members
// before it stay.
TEST(ZipLocalWalk, AMemberThatCannotBeDelimitedEndsTheWalk) {
  const std::string a = LocalRecord(Stored("a", "alpha"));
  const std::string text(2000, 'q');
  std::string wrong_crc = Streamed("s", text, 0);
  wrong_crc[wrong_crc.size() - 12] ^= 1;
  std::string deflate_wrong = Streamed("d", text, 8);
  deflate_wrong[deflate_wrong.size() - 12] ^= 1;
  const std::string deflate_cut = Streamed("d", text, 8).substr(0, 40);
  Member encrypted = Stored("x", std::string(40, 'e'));
  encrypted.flags = 0x0009;
  Member bzip2 = Stored("z", "BZh9");
  bzip2.flags = 0x0008;
  bzip2.method = 12;
  struct Case {
    const char* why;
    std::string rest;
    std::string stop;
  } cases[] = {
      {"a stored member's descriptor not matching", wrong_crc + a, "데이터 기술자를 찾지 못했다"},
      {"a deflated member's descriptor not matching", deflate_wrong + a,
       "deflate 스트림 뒤의 데이터 기술자가 맞지 않는다"},
      {"an encrypted member sized by its descriptor", LocalRecord(encrypted) + a,
       "크기를 데이터 기술자에만 적은 암호화 항목이다"},
      {"a bzip2 member sized by its descriptor", LocalRecord(bzip2) + a, "크기를 데이터 기술자에만 적은 bzip2 항목이다"},
      {"bytes that are no header", std::string(50, 'g') + a, "로컬 헤더 시그니처가 없다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(a + c.rest);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(ReadAll(**r), (Contents{{"a", "alpha"}}));
    EXPECT_EQ(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message(),
              DamageText(1, a.size(), c.stop));
  }

  Result<ReaderPtr> r = OpenBytes(a + deflate_cut);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_NE(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message().find(
                "멈췄다: deflate 스트림을 끝까지 읽지 못했다"),
            std::string::npos);

  // Nothing whole before the cut: no archive at all.
  for (const std::string& bytes : {deflate_cut, LocalRecord(Stored("c", text)).substr(0, 500), wrong_crc}) {
    r = OpenBytes(bytes + std::string(30, '\0'));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "archive: 손상된 아카이브: EOCD 를 찾을 수 없다 (ZIP 이 아니거나 손상됨)");
  }
}

// Stored data searched for its descriptor across the search's pieces; a
// cancelled walk ends with the context's error.
TEST(ZipLocalWalk, LongStoredMemberAndCancellation) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string archive = Streamed("big", big, 0) + LocalRecord(Stored("a", "alpha"));
  Result<ReaderPtr> r = OpenBytes(archive);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(ReadAll(**r), (Contents{{"big", big}, {"a", "alpha"}}));

  CancelScope scope(Context::Background());
  scope.Cancel();
  r = NewReader(scope.Ctx(), MemSource(archive), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrContextCanceled);
}

}  // namespace
}  // namespace qv::archive::zip::testing

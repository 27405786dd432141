// Archives without an end record, as a download cut before the central
// directory leaves them: the members before the cut are found by walking the
// local headers, each delimited by its sizes, its deflate stream or a data
// descriptor that matches it, and the missing directory is the damage.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/zip/local_walk.h"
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

std::string Bzip2(const std::string& plain) {
  std::string out(plain.size() + plain.size() / 100 + 600, '\0');
  auto n = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(plain.data()),
                                     static_cast<unsigned>(plain.size()), 1, 0, 0),
            BZ_OK);
  out.resize(n);
  return out;
}

// A ZIP member's LZMA data: the SDK version, the length of the properties,
// the properties, then raw LZMA that closes with its end marker.
std::string Lzma(const std::string& plain) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  EXPECT_EQ(lzma_properties_encode(filters, props), LZMA_OK);
  std::string raw(plain.size() + plain.size() / 2 + 1024, '\0');
  size_t n = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                   reinterpret_cast<uint8_t*>(raw.data()), &n, raw.size()),
            LZMA_OK);
  raw.resize(n);
  return std::string("\x09\x14\x05\x00", 4) + std::string(reinterpret_cast<const char*>(props), 5) + raw;
}

std::string Encoded(uint16_t method, const std::string& plain) {
  switch (method) {
    case 8: return Deflate(plain);
    case 12: return Bzip2(plain);
    case 14: return Lzma(plain);
    default: return plain;
  }
}

// A member whose CRC-32 and sizes follow its data, as a writer that cannot
// go back stores it: zeros in the header.
std::string Streamed(std::string name, const std::string& plain, uint16_t method, bool signature = true,
                     bool wide = false) {
  Member m;
  m.name = std::move(name);
  m.method = method;
  m.flags = method == 14 ? 0x000A : 0x0008;
  m.data = Encoded(method, plain);
  m.crc = 0;
  m.size = 0;
  m.compSize = 0;
  return LocalRecord(m) + Descriptor(signature, wide, Crc(plain), m.data.size(), plain.size());
}

std::string DamageText(size_t members, size_t at, const std::string& why) {
  return Sprintf(
      "archive: 손상된 아카이브: EOCD 를 찾을 수 없다: 로컬 헤더에서 항목 %d개를 읽고 %d 바이트 위치에서 "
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

// The member the cut goes through: its name, and the content it is a piece
// of, whose first `atLeast` bytes must come out before it fails.
struct CutThrough {
  std::string name;
  std::string of;
  size_t atLeast = 0;
};

// The members read whole, then the one the cut goes through, listed last:
// it gives a prefix of its content from its read (not its opening), then
// fails as damage, and it is the member the archive's damage names.
void ExpectRead(Reader& r, const Contents& whole, const std::optional<CutThrough>& cut) {
  std::vector<Entry> es = List(r);
  if (!cut) {
    EXPECT_EQ(ReadAll(r), whole);
    EXPECT_EQ(dynamic_cast<const DamageReport&>(r).Damaged().Ref, -1);
    return;
  }
  ASSERT_EQ(es.size(), whole.size() + 1);
  const Entry last = es.back();
  es.pop_back();
  Contents got;
  for (const Entry& e : es) {
    const Outcome o = ReadMember(r, e);
    EXPECT_FALSE(o.err) << e.Path << ": " << o.err.Message();
    got.emplace_back(e.Path, o.data);
  }
  EXPECT_EQ(got, whole);
  EXPECT_EQ(last.Path, cut->name);
  const Outcome o = ReadMember(r, last);
  EXPECT_TRUE(Is(o.err, ErrCorrupt)) << o.err.Message();
  ASSERT_NE(As<ErrEntry>(o.err), nullptr) << o.err.Message();
  EXPECT_EQ(As<ErrEntry>(o.err)->Op, "read");
  EXPECT_TRUE(cut->of.starts_with(o.data) && o.data.size() >= cut->atLeast) << o.data.size();
  EXPECT_EQ(dynamic_cast<const DamageReport&>(r).Damaged().Ref, last.Ref);
}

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
    std::optional<CutThrough> cut = std::nullopt;
  } cases[] = {
      {"sizes in the headers, the next cut in its data",
       a + LocalRecord(Stored("b", "beta")),
       LocalRecord(Stored("c", text)).substr(0, 100),
       {{"a", "alpha"}, {"b", "beta"}},
       "데이터가 잘렸다",
       CutThrough{"c", text.substr(0, 69), 69}},
      {"cut at a member's end", a, "", {{"a", "alpha"}}, "파일이 끝났다"},
      {"cut in a header", a, LocalRecord(Stored("b", "beta")).substr(0, 20), {{"a", "alpha"}}, "로컬 헤더가 잘렸다"},
      {"cut in the directory",
       sound.substr(0, directory),
       sound.substr(directory, 30),
       {{"a", "alpha"}, {"b", "beta"}},
       "중앙 디렉터리가 시작되는데 끝 레코드가 없다"},
      {"stored, signed descriptor", Streamed("s", text, 0) + a, "", {{"s", text}, {"a", "alpha"}}, "파일이 끝났다"},
      {"stored, unsigned descriptor", Streamed("s", text, 0, false) + a, "", {{"s", text}, {"a", "alpha"}}, "파일이 끝났다"},
      {"stored, the next header cut after its first bytes", Streamed("s", text, 0), "PK", {{"s", text}}, "로컬 헤더가 잘렸다"},
      {"stored, ZIP64 descriptor", Streamed("s", text, 0, true, true) + a, "", {{"s", text}, {"a", "alpha"}}, "파일이 끝났다"},
      {"stored, unsigned ZIP64 descriptor",
       Streamed("s", text, 0, false, true) + a,
       "",
       {{"s", text}, {"a", "alpha"}},
       "파일이 끝났다"},
      // Its ZIP64 descriptor also reads as a 32-bit one: the record after it decides.
      {"empty, ZIP64 descriptor", Streamed("e", "", 0, true, true) + a, "", {{"e", ""}, {"a", "alpha"}}, "파일이 끝났다"},
      {"deflated, descriptor",
       Streamed("d", text, 8) + Streamed("d2", "xyz", 8, false, true),
       LocalRecord(Stored("c", text)).substr(0, 40),
       {{"d", text}, {"d2", "xyz"}},
       "데이터가 잘렸다",
       CutThrough{"c", text.substr(0, 9), 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.whole + c.rest);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ExpectRead(**r, c.want, c.cut);
    const auto* report = dynamic_cast<const DamageReport*>(r->get());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Damaged().Err.Message(), DamageText(c.want.size(), c.whole.size(), c.stop));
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
  Member encrypted = Stored("x", std::string(40, 'e'));
  encrypted.flags = 0x0009;
  encrypted.crc = 0;
  encrypted.size = encrypted.compSize = 0;
  Member deflate64 = Stored("z", "data");
  deflate64.flags = 0x0008;
  deflate64.method = 9;
  deflate64.crc = 0;
  deflate64.size = deflate64.compSize = 0;
  std::string bzip2_wrong = Streamed("b", text, 12);
  bzip2_wrong[bzip2_wrong.size() - 12] ^= 1;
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
      {"a bzip2 member's descriptor not matching", bzip2_wrong + a, "bzip2 스트림 뒤의 데이터 기술자가 맞지 않는다"},
      {"a method that does not mark its end", LocalRecord(deflate64) + a,
       "크기를 데이터 기술자에만 적은 deflate64 항목이다"},
      {"bytes that are no header", std::string(50, 'g') + a, "로컬 헤더 시그니처가 없다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(a + c.rest);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(ReadAll(**r), (Contents{{"a", "alpha"}}));
    EXPECT_EQ(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message(), DamageText(1, a.size(), c.stop));
  }

  // Nothing before the cut, nor a member it goes through: no archive at
  // all. (The zeros make the input as long as an end record.)
  for (const std::string& bytes : {wrong_crc, Streamed("s", text, 0).substr(0, 500)}) {
    Result<ReaderPtr> r = OpenBytes(bytes + std::string(30, '\0'));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrCorrupt));
    EXPECT_EQ(r.error().Message().rfind("archive: 손상된 아카이브: EOCD 를 찾을 수 없다: 로컬 헤더에서 온전한 항목을 찾지 "
                                        "못하고 0 바이트 위치에서 멈췄다: ",
                                        0),
              0u)
        << r.error().Message();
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

// Bytes inside stored data that read as its descriptor: each is taken only
// when what follows it confirms it, so the member comes out whole.
TEST(ZipLocalWalk, DescriptorLookalikesInStoredDataAreNotItsEnd) {
  const std::string text(3000, 't');
  const std::string head = text.substr(0, 350);
  const std::string a = LocalRecord(Stored("a", "alpha"));
  // A header whose sizes lead into bytes that start no record.
  Member fake = Stored("fake", "12345");
  const std::string fake_header = LocalRecord(fake);
  const std::string zeros(32 * 1024, '\0');
  const struct Case {
    const char* why;
    std::string plain;
  } cases[] = {
      {"zeros that read as an empty member's descriptor", zeros + text},
      {"zeros, then a local header whose size leads to a directory record",
       std::string(12, '\0') + LocalRecord(Stored("x", "y")) + "PK\x01\x02" + text},
      {"a signed descriptor of the bytes before it, then garbage",
       head + Descriptor(true, false, Crc(head), head.size(), head.size()) + "garbage" + text},
      {"an unsigned one, then garbage", head + Descriptor(false, false, Crc(head), head.size(), head.size()) + text},
      {"a descriptor, then a header whose sizes lead to no record",
       head + Descriptor(true, false, Crc(head), head.size(), head.size()) + fake_header + "no record here" + text},
      {"a descriptor, then two bytes of a signature", head + Descriptor(true, false, Crc(head), 350, 350) + "PK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const bool cut_after : {false, true}) {
      // Cut just after the member, or with the next member whole.
      const std::string archive = Streamed("s", c.plain, 0) + (cut_after ? "" : a);
      Result<ReaderPtr> r = OpenBytes(archive);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      const Contents want = cut_after ? Contents{{"s", c.plain}} : Contents{{"s", c.plain}, {"a", "alpha"}};
      EXPECT_EQ(ReadAll(**r), want);
      EXPECT_EQ(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message(),
                DamageText(want.size(), archive.size(), "파일이 끝났다"));
    }
  }

  // An empty member's descriptor at its first byte counts with its
  // signature; the ZIP64 form, whose first 12 bytes also match, by what
  // follows.
  for (const bool wide : {false, true}) {
    Result<ReaderPtr> r = OpenBytes(Streamed("e", "", 0, true, wide) + a);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(ReadAll(**r), (Contents{{"e", ""}, {"a", "alpha"}}));
  }
}

// A header that gives its sizes though a descriptor follows (zip writing to
// a pipe, encrypted data): its stored length counts, and the descriptor
// there must repeat it (data that holds a descriptor of its own is not cut
// short where the two disagree). Its CRC-32 and size fields are not the
// member's word, whatever they hold (Info-ZIP puts the DOS time in the
// CRC-32 field of an encrypted member): the descriptor's are.
TEST(ZipLocalWalk, SizesInTheHeaderCountWhereTheDescriptorRepeatsThem) {
  const std::string a = LocalRecord(Stored("a", "alpha"));
  // Its first 350 bytes followed by their descriptor and a local header's
  // signature, 810 bytes in all.
  std::string trap = std::string(350, 'p');
  trap += Descriptor(true, false, Crc(trap), 350, 350) + "PK\x03\x04";
  trap += std::string(810 - trap.size(), 'q');
  auto sized = [](std::string name, std::string data, std::optional<uint32_t> header_crc, uint16_t flags,
                  int64_t header_comp, const std::string& descriptor, int64_t header_size = -1) {
    Member m = Stored(std::move(name), std::move(data));
    m.flags = flags;
    m.crc = header_crc;
    m.compSize = header_comp;
    if (header_size >= 0) m.size = header_size;
    return LocalRecord(m) + descriptor;
  };
  // Deflated with only the size in its header, as zip writing to a pipe
  // stores it.
  auto size_only = [](const std::string& plain, int64_t header_size) {
    Member m = Stored("d", Deflate(plain));
    m.method = 8;
    m.flags = 0x0008;
    m.crc = 0;
    m.compSize = 0;
    m.size = header_size;
    return LocalRecord(m) + Descriptor(true, false, Crc(plain), m.data.size(), plain.size());
  };
  const auto desc = [](const std::string& data) { return Descriptor(true, false, Crc(data), data.size(), data.size()); };
  const std::string other(200, 'o');
  const std::string plain = "secret data, stored";
  const std::string sealed = ZipCryptoEncrypt("pw", plain, static_cast<uint8_t>(Crc(plain) >> 24));
  Member encrypted = Stored("x", sealed);
  encrypted.flags = 0x0009;
  encrypted.plain = plain;
  const std::string encrypted_member =
      LocalRecord(encrypted) + Descriptor(true, false, Crc(plain), sealed.size(), plain.size());
  // Info-ZIP's streamed ZipCrypto: the header's CRC-32 field holds the DOS
  // time and date, its stored length is 0, its size true. The check byte
  // is the time's high byte.
  Member timed = Stored("t", ZipCryptoEncrypt("pw", plain, 0x60));
  timed.flags = 0x0009;
  timed.plain = plain;
  timed.localCrc = 0x5A216000;
  const std::string timed_member =
      LocalRecord(timed) + Descriptor(true, false, Crc(plain), timed.data.size(), plain.size());
  Member misdescribed = encrypted;
  misdescribed.name = "m";
  struct Case {
    const char* why;
    std::string archive;
    Contents want;
    std::string stop;
  } cases[] = {
      {"a descriptor and a header inside the data",
       sized("trap", trap, 0, 0x0008, 810, desc(trap)) + a,
       {{"trap", trap}, {"a", "alpha"}},
       "파일이 끝났다"},
      {"the header's CRC-32 as well",
       sized("o", other, Crc(other), 0x0008, 200, desc(other)) + a,
       {{"o", other}, {"a", "alpha"}},
       "파일이 끝났다"},
      {"a ZIP64 descriptor",
       sized("o", other, 0, 0x0008, 200, Descriptor(false, true, Crc(other), 200, 200)) + a,
       {{"o", other}, {"a", "alpha"}},
       "파일이 끝났다"},
      {"a length in the header that no descriptor repeats",
       a + sized("o", other, 0, 0x0008, 100, desc(other)) + a,
       {{"a", "alpha"}},
       "로컬 헤더의 크기(100 바이트) 뒤에 같은 크기를 적은 데이터 기술자가 없다"},
      {"another CRC-32 in the header",
       a + sized("o", other, Crc(other) ^ 1, 0x0008, 200, desc(other)) + a,
       {{"a", "alpha"}, {"o", other}, {"a", "alpha"}},
       "파일이 끝났다"},
      {"ZipCrypto with a descriptor", encrypted_member + a, {{"x", plain}, {"a", "alpha"}}, "파일이 끝났다"},
      {"ZipCrypto with the time in the header's CRC-32", timed_member + a, {{"t", plain}, {"a", "alpha"}}, "파일이 끝났다"},
      {"ZipCrypto whose descriptor records another length",
       a + LocalRecord(misdescribed) + Descriptor(true, false, Crc(plain), sealed.size() + 1, plain.size()) + a,
       {{"a", "alpha"}},
       Sprintf("로컬 헤더의 크기(%d 바이트) 뒤에 같은 크기를 적은 데이터 기술자가 없다", sealed.size())},
      {"stored, only the size in the header",
       sized("o", other, 0, 0x0008, 0, desc(other), 200) + a,
       {{"o", other}, {"a", "alpha"}},
       "파일이 끝났다"},
      {"deflated, only the size in the header", size_only(other, 200) + a, {{"d", other}, {"a", "alpha"}}, "파일이 끝났다"},
      {"deflated, another size in the header",
       a + size_only(other, 201) + a,
       {{"a", "alpha"}, {"d", other}, {"a", "alpha"}},
       "파일이 끝났다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<ReaderPtr> r = OpenBytes(c.archive, WithPassword("pw"));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(ReadAll(**r), c.want);
    const int64_t at = c.want.size() == 1 ? static_cast<int64_t>(a.size()) : static_cast<int64_t>(c.archive.size());
    EXPECT_EQ(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message(),
              DamageText(c.want.size(), at, c.stop));
  }
}

// bzip2 and LZMA data mark their own ends, as deflate does; the descriptor
// after that end confirms it.
TEST(ZipLocalWalk, MembersEndWhereTheirCodecSays) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += Sprintf("line %d of the member\n", i * 7919 % 10007);
  const std::string a = LocalRecord(Stored("a", "alpha"));
  for (const uint16_t method : {8, 12, 14}) {
    SCOPED_TRACE(method);
    for (const bool wide : {false, true}) {
      const std::string archive = Streamed("m", text, method, true, wide) + Streamed("e", "", method, false) + a;
      Result<ReaderPtr> r = OpenBytes(archive);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(ReadAll(**r), (Contents{{"m", text}, {"e", ""}, {"a", "alpha"}}));
      EXPECT_EQ(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message(),
                DamageText(3, archive.size(), "파일이 끝났다"));
    }
    // Cut inside the data: the codec never reaches its end, and the member
    // gives what it decodes before the cut (bzip2 nothing of a block cut).
    const std::string cut = a + Streamed("m", text, method).substr(0, 200);
    Result<ReaderPtr> r = OpenBytes(cut);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ExpectRead(**r, Contents{{"a", "alpha"}}, CutThrough{"m", text, method == 12 ? 0u : 100u});
    EXPECT_NE(dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message().find("스트림을 끝까지 읽지 못했다"),
              std::string::npos);
  }
}

// The member the end of the input cuts, listed after the whole ones (or
// alone): named by its header, with the stored bytes there are, its size
// and CRC-32 only where the header gives them; its read gives what those
// bytes decode to, then fails. A stored length that runs past a stream
// ending before the cut fails all the same: nothing confirms the member
// ends there.
TEST(ZipLocalWalk, TheMemberTheCutGoesThroughIsListedAndFails) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += Sprintf("line %d\n", i * 7919 % 10007);
  const std::string a = LocalRecord(Stored("a", "alpha"));
  Member deflated = Stored("d", Deflate(text));
  deflated.method = 8;
  deflated.plain = text;
  Member described = deflated;  // everything in the descriptor
  described.flags = 0x0008;
  described.crc = 0;
  described.size = described.compSize = 0;
  Member piped = Stored("p", text);  // only the stored length in the header
  piped.flags = 0x0008;
  piped.crc = 0;
  piped.size = 0;
  Member sealed = Stored("x", ZipCryptoEncrypt("pw", text, static_cast<uint8_t>(Crc(text) >> 24)));
  sealed.flags = 0x0001;
  sealed.plain = text;
  Member overlong = deflated;
  overlong.compSize = static_cast<int64_t>(deflated.data.size()) + 100;
  const int64_t half = static_cast<int64_t>(deflated.data.size()) / 2;
  const struct Case {
    const char* why;
    Member m;
    int64_t keep;  // stored bytes left before the cut
    int64_t size;  // as listed
    bool hasCRC;
    size_t atLeast;
  } cases[] = {
      {"stored, sizes in the header", Stored("s", text), 1000, static_cast<int64_t>(text.size()), true, 1000},
      {"deflated, sizes in the header", deflated, half, static_cast<int64_t>(text.size()), true, 100},
      {"stored, its length in the header, the rest in a descriptor", piped, 1000, -1, false, 1000},
      {"deflated, everything in a descriptor", described, half, -1, false, 100},
      {"ZipCrypto, sizes in the header", sealed, 12 + 500, static_cast<int64_t>(text.size()), true, 500},
      {"cut at the data's first byte", Stored("s", text), 0, static_cast<int64_t>(text.size()), true, 0},
      {"a stored length past a stream that ends", overlong, static_cast<int64_t>(deflated.data.size()),
       static_cast<int64_t>(text.size()), true, text.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string member = LocalRecord(c.m).substr(0, kLocalLen + c.m.name.size() + static_cast<size_t>(c.keep));
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(alone ? "alone" : "after a whole member");
      Result<ReaderPtr> r = OpenBytes((alone ? "" : a) + member, WithPassword("pw"));
      ASSERT_TRUE(r.ok()) << r.error().Message();
      const std::vector<Entry> es = List(**r);
      ASSERT_FALSE(es.empty());
      EXPECT_EQ(es.back().Size, c.size);
      EXPECT_EQ(es.back().CompSize, c.keep);
      EXPECT_EQ(es.back().HasCRC, c.hasCRC);
      ExpectRead(**r, alone ? Contents{} : Contents{{"a", "alpha"}}, CutThrough{c.m.name, text, c.atLeast});
    }
  }

  // Where the bytes up to the end are not known to be the member's, it is
  // not listed: stored data whose descriptor never came, data its codec
  // finds damaged before the cut, encrypted data sized only by its
  // descriptor.
  Member garbled = described;
  garbled.data = std::string(1, '\xff') + deflated.data.substr(1);  // a block of the reserved type
  Member hidden = sealed;
  hidden.flags = 0x0009;
  hidden.crc = 0;
  hidden.size = hidden.compSize = 0;
  for (const std::string& rest : {Streamed("s", text, 0).substr(0, 1000), LocalRecord(garbled).substr(0, 1000),
                                  LocalRecord(hidden).substr(0, 1000)}) {
    Result<ReaderPtr> r = OpenBytes(a + rest);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ExpectRead(**r, Contents{{"a", "alpha"}}, std::nullopt);
  }
}

// Decoding to find an end stops at the bound an extraction's bomb guard
// sets: past its floor, a set ratio to the input read so far.
TEST(ZipLocalWalk, FindingAnEndDecodesWithinTheBombBound) {
  const std::string zeros(4 << 20, '\0');  // about 1,000 to 1 as deflate
  std::string mixed;
  for (int i = 0; i < 100000; ++i) mixed += Sprintf("%d,", i * 2654435761u % 1000003);  // about 2 to 1
  const std::string a = LocalRecord(Stored("a", "alpha"));
  struct Case {
    const char* why;
    std::string member;
    int64_t floor;
    size_t found;
  } cases[] = {
      {"zeros, within the floor", Streamed("z", zeros, 8), int64_t{8} << 20, 3},
      {"zeros, past the floor and the ratio", Streamed("z", zeros, 8), int64_t{1} << 20, 1},
      {"bzip2 zeros, past them", Streamed("z", zeros, 12), int64_t{1} << 20, 1},
      {"data below the ratio, past the floor", Streamed("m", mixed, 8), 64 << 10, 3},
  };
  EnsureRegistered();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string archive = a + c.member + a;
    auto src = MemSource(archive);
    DecodeBudget budget(200, c.floor);
    Result<LocalMembers> walked =
        walkLocalHeaders(Context::Background(), *src, static_cast<int64_t>(archive.size()), budget);
    ASSERT_TRUE(walked.ok()) << walked.error().Message();
    EXPECT_EQ(walked->entries.size(), c.found);
    if (c.found == 1) {
      EXPECT_EQ(walked->end, static_cast<int64_t>(a.size()));
      EXPECT_NE(walked->stopped.find("압축비 상한(200:1)을 넘었다"), std::string::npos) << walked->stopped;
    }
  }
}

// Members whose directory records were lost, before two listed ones, the
// end record still counting them: each is the archive's only where the
// directory confirms its end, through the members walked after it. A
// descriptor of the data's first bytes followed by a local header, both
// planted in a lost member's data, end neither it nor anything: its true
// descriptor, which the first listed member follows, does.
TEST(ZipLocalWalk, ALostMemberEndsWhereTheDirectoryConfirmsIt) {
  const std::string head(700, 'h');
  Member ghost = Stored("ghost", std::string(200, 'g'));
  const std::string forged = head + Descriptor(true, false, Crc(head), head.size(), head.size()) + LocalRecord(ghost);
  Member garbled = Stored("ghost", "");
  garbled.method = 8;
  garbled.flags = 0x0008;
  garbled.compSize = garbled.size = garbled.crc = 0;
  const std::string undelimited = head + Descriptor(true, false, Crc(head), head.size(), head.size()) +
                                  LocalRecord(garbled) + std::string(300, '\xff');
  const struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::string>> lost;  // name, stored bytes
  } cases[] = {
      {"a planted descriptor and a header whose data reaches the true descriptor", {{"lost", forged}}},
      {"a planted descriptor and a header whose end is not known", {{"lost", undelimited}}},
      // The planted header's data ends at no record here, so the planted
      // descriptor is no end even to a walk; the true one is followed by
      // the next lost member, confirmed in its turn.
      {"two lost members back to back", {{"lost1", forged + "tail"}, {"lost2", std::string(500, 'x')}}},
      {"two lost members back to back, the first fooling a walk", {{"lost1", forged}, {"lost2", std::string(500, 'x')}}},
  };
  const std::vector<Member> listed = {Stored("one", "first listed"), Stored("two", "second listed")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string archive;
    Contents want;
    for (const auto& [name, data] : c.lost) archive += Streamed(name, data, 0);
    std::string directory;
    for (const Member& m : listed) {
      directory += CentralRecord(m, static_cast<int64_t>(archive.size()));
      archive += LocalRecord(m);
      want.emplace_back(m.name, m.data);
    }
    for (const auto& [name, data] : c.lost) want.emplace_back(name, data);
    const auto count = static_cast<uint16_t>(listed.size() + c.lost.size());
    archive +=
        directory + EndRecord(count, static_cast<uint32_t>(directory.size()), static_cast<uint32_t>(archive.size()));
    Result<ReaderPtr> r = OpenBytes(archive);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(ReadAll(**r), want);
    const std::string damage = dynamic_cast<const DamageReport*>(r->get())->Damaged().Err.Message();
    EXPECT_NE(damage.find(Sprintf("중앙 디렉터리 레코드가 없는 항목 %d개를 로컬 헤더에서 찾았다 (처음은 \"%s\")",
                                  c.lost.size(), c.lost.front().first)),
              std::string::npos)
        << damage;
  }
}

}  // namespace
}  // namespace qv::archive::zip::testing

namespace qv::archive::zip::testing {
namespace {

// Walks from every local header of one input, as the recovery of lost
// records makes them, find what a walk made alone from there finds, and
// between them search the input's bytes for descriptors once and work out
// each member's end once: stored data whose descriptor is forged inside
// another's, signed, unsigned and ZIP64 descriptors, an empty member, one
// whose descriptor was never written, and a cut.
TEST(ZipLocalWalk, WalksFromEveryMemberShareTheirWork) {
  const std::string text = "the quick brown fox jumps over the lazy dog\n";
  const std::string planted = text + Descriptor(true, false, Crc(text), text.size(), text.size()) +
                              Streamed("forged", "", 0).substr(0, kLocalLen + 6) + text;
  Member deferred = Stored("never-described", text);
  deferred.flags = 0x0008;
  deferred.crc = 0;
  deferred.size = 0;
  deferred.compSize = 0;
  const std::string input = Streamed("signed", text, 0) + Streamed("holds-a-pair", planted, 0) +
                            Streamed("unsigned", text, 0, false) + Streamed("wide", text, 0, true, true) +
                            Streamed("empty", "", 0) + Streamed("deflated", text, 8) + LocalRecord(deferred) +
                            Streamed("after", text, 0) + Streamed("cut", text, 0).substr(0, 60);
  auto src = MemSource(input);
  const auto size = static_cast<int64_t>(input.size());
  const Context& ctx = Context::Background();  // the walks keep a reference to it
  LocalWalks shared(ctx, *src, size, DecodeBudget(200, 8 << 20));
  size_t headers = 0;
  for (size_t at = input.find("PK\x03\x04"); at != std::string::npos; at = input.find("PK\x03\x04", at + 1)) {
    SCOPED_TRACE(at);
    ++headers;
    DecodeBudget budget(200, 8 << 20);
    Result<LocalMembers> alone = walkLocalHeaders(ctx, *src, size, budget, static_cast<int64_t>(at));
    Result<LocalMembers> walked = shared.From(static_cast<int64_t>(at));
    ASSERT_TRUE(alone.ok()) << alone.error().Message();
    ASSERT_TRUE(walked.ok()) << walked.error().Message();
    EXPECT_EQ(walked->end, alone->end);
    EXPECT_EQ(walked->stopped, alone->stopped);
    EXPECT_EQ(walked->cut.has_value(), alone->cut.has_value());
    ASSERT_EQ(walked->entries.size(), alone->entries.size());
    for (size_t i = 0; i < alone->entries.size(); ++i) {
      const Entry &a = alone->entries[i], &w = walked->entries[i];
      EXPECT_EQ(std::tie(w.Path, w.Size, w.CompSize, w.CRC32), std::tie(a.Path, a.Size, a.CompSize, a.CRC32));
      EXPECT_EQ(walked->members[i].hdrOffset, alone->members[i].hdrOffset);
    }
    if (!walked->members.empty()) {
      Result<std::optional<int64_t>> next = shared.NextAfter(static_cast<int64_t>(at));
      ASSERT_TRUE(next.ok());
      EXPECT_EQ(*next, walked->members.size() > 1 ? walked->members[1].hdrOffset : walked->end);
    }
  }
  EXPECT_GE(headers, 10u);
  const LocalWalks::Work done = shared.Done();
  EXPECT_EQ(done.passes, 1);
  EXPECT_LE(done.ends, static_cast<int64_t>(headers));
}

}  // namespace
}  // namespace qv::archive::zip::testing

// Both block layouts read through the reader: header fields, names, times,
// checks, and the refusals of damaged headers. Archives are made by
// rar_builder.h so each case changes one field.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/format/rar/decoder/blake2sp.h"
#include "archive/format/rar/rar_builder.h"
#include "archive/format/rar/rar_test_util.h"
#include "base/time.h"

namespace qv::archive::rar::testing {
namespace {

// Builds a Time from local-time civil fields, so expectations track the test machine's time zone
// the same way local DOS times do; value() assumes the fields convert without error.
Time LocalDos(int y, int mo, int d, int h, int mi, int s) {
  CivilTime c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  c.second = s;
  return FromLocalCivil(c).value();
}

// One attribute case: the host byte and raw attribute word go into the builder, and every later
// field is an expected value on the listed Entry, with link as the expected LinkTarget.
struct AttrCase {
  const char* what;
  uint8_t host;
  uint32_t attr;
  bool dir;
  uint32_t mode;
  bool ro, hidden, sys, arch;
  uint32_t unix_mode;
  std::string link;
};

// Each case is one single-member RAR4 archive, so the host byte alone decides whether attr is read
// as DOS/Windows flag bits or as a Unix st_mode word.
TEST(RarLayout4, HostDecidesAttrsAndMode) {
  const AttrCase cases[] = {
      {"windows read-only", 2, 0x21, false, 0444, true, false, false, true, 0, ""},
      {"windows plain", 2, 0x20, false, 0666, false, false, false, true, 0, ""},
      {"dos hidden system", 0, 0x06, false, 0666, false, true, true, false, 0, ""},
      {"windows folder", 2, 0x10, true, mode::kDir | 0777, false, false, false, false, 0, ""},
      {"unix 0755", 3, 0100755, false, 0755, false, false, false, false, 0755, ""},
      {"unix setuid sticky", 3, 0104755 | 0x200, false, 0755 | mode::kSetuid | mode::kSticky, false, false, false,
       false, 0755, ""},
      {"unix symlink", 3, 0120777, false, 0777 | mode::kSymlink, false, false, false, false, 0777, "(RAR 항목 데이터)"},
      // A member with data is a file whatever type its attributes name.
      {"unix named pipe with data", 3, 010600, false, 0600, false, false, false, false, 0600, ""},
      {"unix character device with data", 3, 020644, false, 0644, false, false, false, false, 0644, ""},
      {"unix folder type with data", 3, 040755, false, 0755, false, false, false, false, 0755, ""},
      {"windows folder attribute with data", 2, 0x30, false, 0666, false, false, false, true, 0, ""},
  };
  // No case sets a time, so every case expects the same local modification time that the builder
  // writes when none is given.
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(c.what);
    R4Archive a;
    R4File f;
    f.name = "x";
    // Only folder cases go without data, so they expect Size and CompSize 0 while every other case
    // expects 4.
    f.data = c.dir ? "" : "data";
    f.host = c.host;
    f.attr = c.attr;
    f.dir = c.dir;
    a.files = {f};
    Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), 1u);
    const Entry& e = es[0];
    // Mode is the combined view: Windows read-only yields 0444 and plain yields 0666, while Unix
    // cases keep the permission bits plus the setuid, setgid, sticky and symlink flags.
    EXPECT_EQ(e.Mode, c.mode);
    EXPECT_EQ(e.IsDir, c.dir);
    EXPECT_EQ(e.Attrs.ReadOnly, c.ro);
    EXPECT_EQ(e.Attrs.Hidden, c.hidden);
    EXPECT_EQ(e.Attrs.System, c.sys);
    EXPECT_EQ(e.Attrs.Archive, c.arch);
    // UnixMode is filled only for host 3 and holds just the permission bits; the type and special
    // bits from attr do not show up there.
    EXPECT_EQ(e.Attrs.UnixMode, c.unix_mode);
    EXPECT_EQ(e.LinkTarget, c.link);
    // Four is the length of "data"; the member is stored, so CompSize equals Size.
    EXPECT_EQ(e.Size, c.dir ? 0 : 4);
    EXPECT_EQ(e.CompSize, c.dir ? 0 : 4);
    EXPECT_EQ(e.ModTime, LocalDos(2025, 6, 15, 12, 30, 10));
  }
}

// Each name case sets the raw name field and header flags and expects the listed path. The cases
// that set 0x200 are the ones labelled unicode or utf-8.
TEST(RarLayout4, NamesInEveryStoredForm) {
  struct NameCase {
    const char* what;
    std::string field;
    uint16_t flags;
    std::string path;
  };
  const NameCase cases[] = {
      {"backslashes", "dir\\sub\\a.txt", 0, "dir/sub/a.txt"},
      {"compact unicode",
       std::string("abc\0\x04\x10"
                   "a\x16"
                   "c",
                   9),
       0x200, "aЖc"},
      {"compact unicode copied from ascii", std::string("file.txt\0\x00\xC0\x06", 12), 0x200, "file.txt"},
      {"utf-8 without a zero byte", "тест\\x.txt", 0x200, "тест/x.txt"},
  };
  // Every case expects NameEnc "utf-8", including plain backslash names, because none of them
  // needs a legacy code page.
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    R4Archive a;
    R4File f;
    f.name = c.field;
    f.flags = c.flags;
    f.data = "1";
    a.files = {f};
    Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
    ASSERT_TRUE(r) << r.error().Message();
    const std::vector<Entry> es = ListOf(*r.value());
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].Path, c.path);
    EXPECT_EQ(es[0].NameEnc, "utf-8");
  }
}

// The ext_time blob adds sub-second precision to the DOS mtime and gives a creation time; the
// fields it leaves out must stay zero.
TEST(RarLayout4, ExtendedTimesAddPrecisionAndCreation) {
  R4Archive a;
  R4File f;
  f.name = "t";
  f.data = "x";
  std::string ext;
  Put16(ext, 0xB800);                     // mtime with 3 precision bytes, ctime with its own DOS value
  // The three precision bytes are little-endian: 0x12D687 is 1234567 ticks, and at 100 ns each
  // that is 123456700 ns, the Nanosecond() checked below.
  ext += std::string("\x87\xD6\x12", 3);  // 1234567 ticks of 100 ns
  // DOS packing: years since 1980 from bit 25, month from bit 21, day from 16, hour from 11,
  // minute from 5, and seconds halved in the low 5 bits. So 44 gives 2024 and 3 gives 6 seconds.
  Put32(ext, (44u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u);  // 2024-01-02 03:04:06
  f.ext_time = ext;
  a.files = {f};
  Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
  ASSERT_TRUE(r) << r.error().Message();
  const Entry e = ListOf(*r.value()).at(0);
  const Time base = LocalDos(2025, 6, 15, 12, 30, 10);
  // The precision bytes add only a fraction of a second, so the whole Unix second stays the
  // default DOS time.
  EXPECT_EQ(e.ModTime.Unix(), base.Unix());
  EXPECT_EQ(e.ModTime.Nanosecond(), 123456700);
  EXPECT_EQ(e.Attrs.CreatedAt, LocalDos(2024, 1, 2, 3, 4, 6));
  EXPECT_TRUE(e.Attrs.AccessedAt.IsZero());
}

// Opening and listing succeed in every case; a bad checksum or a wrong recorded size shows up only
// when the member is read.
TEST(RarLayout4, StoredDataIsReadAndChecked) {
  struct DataCase {
    const char* what;
    std::optional<uint32_t> crc;
    std::optional<uint32_t> unp_size;
    bool ok;
  };
  const DataCase cases[] = {
      {"intact", std::nullopt, std::nullopt, true},
      {"crc differs", 0x12345678u, std::nullopt, false},
      {"shorter than recorded", std::nullopt, 100u, false},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.what);
    R4Archive a;
    R4File f;
    f.name = "a.bin";
    f.data = std::string(300, 'q') + "tail";
    f.crc = c.crc;
    // A recorded size 100 bytes above the 304 bytes actually stored (so 404) is reported with the
    // same checksum message as a CRC mismatch.
    f.unp_size = c.unp_size ? std::optional<uint32_t>(static_cast<uint32_t>(f.data.size()) + *c.unp_size) : std::nullopt;
    a.files = {f};
    Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
    ASSERT_TRUE(r) << r.error().Message();
    const Entry e = ListOf(*r.value()).at(0);
    Result<std::string> got = ReadMember(*r.value(), e);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got.value(), f.data);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << got.error().Message();
      EXPECT_NE(got.error().Message().find("검사값이 맞지 않는다 (내용이 깨졌다)"), std::string::npos);
    }
  }
}

// Both damaged copies start from one valid archive, so each case differs from it in a single spot.
TEST(RarLayout4, DamagedHeadersAreRefused) {
  R4Archive good;
  R4File f;
  f.name = "a";
  f.data = "abc";
  good.files = {f};
  const std::string base = BuildRar4(good);

  std::string tiny_block = base;
  // Offset 7 + 13 skips the 7-byte marker and the 13-byte main header. The next +5 passes the
  // block's CRC, type and flags to reach the low byte of the file block's size field.
  tiny_block[7 + 13 + 5] = 3;  // the file block's size field below 7
  struct Bad {
    const char* what;
    std::string data;
  };
  const Bad cases[] = {
      {"block smaller than its base header", tiny_block},
      {"cut inside a header", base.substr(0, 7 + 13 + 20)},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
  }
}

// A version-15 member packed with method 0x33 makes OpenBytes itself fail with ErrNotSupported,
// even though the other member is stored.
TEST(RarLayout4, OldCompressionRefusesTheWholeArchive) {
  R4Archive a;
  R4File stored;
  stored.name = "s";
  stored.data = "plain";
  stored.version = 15;
  R4File packed = stored;
  packed.name = "p";
  packed.method = 0x33;
  a.files = {stored, packed};
  Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotSupported)) << r.error().Message();

  // With only the stored version-15 member, the same build opens, so the refusal comes from the
  // packed member alone.
  a.files = {stored};  // stored members of that age are fine
  EXPECT_TRUE(OpenBytes(BuildRar4(a)));
}

// Unlike the version-15 case, these problems surface only when the affected member is read, and
// the other members still list and read.
TEST(RarLayout4, LaterMethodsAndEncryptionFailOnlyTheirMember) {
  R4Archive a;
  R4File packed;
  packed.name = "packed";
  packed.data = "zz";
  packed.method = 0x33;
  // Version 99 with method 0x33 opens and lists, then fails on read with ErrNotSupported and the
  // unknown-method message.
  packed.version = 99;  // a compression version no decoder knows
  R4File secret = packed;
  secret.version = 29;
  secret.name = "secret";
  secret.method = 0x30;
  // Flag 0x04 is what makes this member list as Encrypted; reading it without a password gives
  // ErrPasswordRequired.
  secret.flags = 0x04;
  R4File plain = packed;
  plain.name = "plain";
  // Method 0x30 with the same unknown version 99 still reads back "zz", so the version is only
  // refused for a packed member.
  plain.method = 0x30;
  a.files = {packed, secret, plain};
  Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 3u);
  EXPECT_TRUE(es[1].Encrypted);
  Result<std::string> p = ReadMember(*r.value(), es[0]);
  ASSERT_FALSE(p);
  EXPECT_TRUE(Is(p.error(), ErrNotSupported));
  EXPECT_NE(p.error().Message().find("이 RAR4 은 우리가 모르는 압축 방식을 쓴다"), std::string::npos)
      << p.error().Message();
  Result<std::string> s = ReadMember(*r.value(), es[1]);
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrPasswordRequired)) << s.error().Message();
  EXPECT_EQ(ReadMember(*r.value(), es[2]).value(), "zz");
}

// Encrypted headers need a password; one that decrypts them to garbage is
// wrong. A member whose data does not decrypt to whole blocks is also a
// wrong password, never damage, since nothing could check the password.
TEST(RarLayout4, EncryptedHeadersAndDataWithoutAndWithAPassword) {
  R4Archive a;
  // Setting 0x80 in the main flags makes the reader fail at open: ErrPasswordRequired with no
  // password, and ErrWrongPassword with one.
  a.main_flags = 0x80;
  a.files = {R4File{.name = "n", .data = "x"}};
  Result<ReaderPtr> r = OpenBytes(BuildRar4(a));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrPasswordRequired)) << r.error().Message();
  ReadOptions o;
  o.Password = Secret(std::string_view("pw"));
  r = OpenBytes(BuildRar4(a), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrWrongPassword)) << r.error().Message();
  EXPECT_NE(r.error().Message().find("준 암호로 RAR 헤더를 풀지 못했다"), std::string::npos) << r.error().Message();

  R4Archive member;
  R4File f;
  f.name = "secret";
  f.data = "zz";
  f.flags = 0x04;
  member.files = {f};
  // When only member data is encrypted, the archive opens without a password, and the failure is
  // deferred until ReadMember.
  r = OpenBytes(BuildRar4(member));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(ListOf(*r.value()).at(0).Encrypted);
  Result<std::string> got = ReadMember(*r.value(), ListOf(*r.value()).at(0));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrPasswordRequired)) << got.error().Message();
  r = OpenBytes(BuildRar4(member), o);
  ASSERT_TRUE(r) << r.error().Message();
  got = ReadMember(*r.value(), ListOf(*r.value()).at(0));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrWrongPassword)) << got.error().Message();
  // A wrong password must not also count as ErrCorrupt, because callers tell the two apart.
  EXPECT_FALSE(Is(got.error(), ErrCorrupt));
}

// The floor is 20 bytes: 19 bytes are refused with a message naming the size, while 20 bytes of
// 'R' pass the floor and then fail the signature search.
TEST(RarOpen, SizeFloorAndSignature) {
  Result<ReaderPtr> small = OpenBytes(std::string(19, 'R'));
  ASSERT_FALSE(small);
  EXPECT_TRUE(Is(small.error(), ErrCorrupt));
  EXPECT_NE(small.error().Message().find("(19 바이트)"), std::string::npos) << small.error().Message();

  Result<ReaderPtr> no_sig = OpenBytes(std::string(20, 'R'));
  ASSERT_FALSE(no_sig);
  EXPECT_TRUE(Is(no_sig.error(), ErrCorrupt));
  EXPECT_NE(no_sig.error().Message().find("RAR 시그니처를 찾지 못했다"), std::string::npos) << no_sig.error().Message();
}

// ---- RAR 5 ----

std::string TimeRecord(uint32_t sec, uint32_t nsec) {
  // The fields are the flags (0x1|0x2|0x10), then a 32-bit seconds value and a 32-bit nanoseconds
  // value. FieldsAndExtraRecords reads them back as Time::FromUnix(sec, nsec).
  std::string fields;
  PutVint(fields, 0x1 | 0x2 | 0x10);
  Put32(fields, sec);
  Put32(fields, nsec);
  return Rar5Record(3, fields);
}

// Record type 5 holds the link kind, a zero flags vint, and a length-prefixed target. The tests
// use kind 1 for a symbolic link, and kinds 4 and 5 for the hard link and copy cases.
std::string RedirectRecord(uint64_t kind, const std::string& target) {
  std::string fields;
  PutVint(fields, kind);
  PutVint(fields, 0);
  PutVint(fields, target.size());
  fields += target;
  return Rar5Record(5, fields);
}

// Record type 4 holds a zero flags vint and then the version number, which the listing appends to
// the path as ";N".
std::string VersionRecord(uint64_t n) {
  std::string fields;
  PutVint(fields, 0);
  PutVint(fields, n);
  return Rar5Record(4, fields);
}

// Six headers go in and five entries come out, because the service header is not listed. It sits
// before the folder, so the folder is es[4].
TEST(RarLayout5, FieldsAndExtraRecords) {
  R5Archive a;
  R5File win;
  win.name = "win/ro.txt";
  win.data = "readonly";
  win.host = 0;
  win.attr = 0x21;
  R5File nix;
  nix.name = "bin/tool";
  nix.data = "#!";
  // The listed Mode keeps setgid as mode::kSetgid on top of 0750, while Attrs.UnixMode holds only
  // 0750.
  nix.attr = 0102750;  // setgid, 0750
  nix.extras = {TimeRecord(1700000000u, 250u), VersionRecord(3)};
  R5File link;
  link.name = "ln";
  link.attr = 0120777;
  link.extras = {RedirectRecord(1, "bin/tool")};
  R5File unknown;
  unknown.name = "stream";
  unknown.data = "abc";
  // With size_unknown set, the entry lists Size -1, yet ReadMember still returns all three stored
  // bytes.
  unknown.size_unknown = true;
  unknown.unp_size = 0;
  R5File dir;
  dir.name = "win";
  dir.dir = true;
  dir.attr = 040755;
  R5File service;
  service.type = 3;
  service.name = "CMT";
  service.data = "comment";
  a.files = {win, nix, link, unknown, service, dir};
  Result<ReaderPtr> r = OpenBytes(BuildRar5(a));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 5u) << "service headers are no members";

  EXPECT_EQ(es[0].Path, "win/ro.txt");
  EXPECT_EQ(es[0].Mode, 0444u);
  EXPECT_TRUE(es[0].Attrs.ReadOnly);
  EXPECT_TRUE(es[0].Attrs.Archive);
  // This member has no time record, so it gets the builder's default mtime.
  EXPECT_EQ(es[0].ModTime, Time::FromUnix(1750000000));

  // The version record with 3 appears in the listed path as ";3".
  EXPECT_EQ(es[1].Path, "bin/tool;3");
  EXPECT_EQ(es[1].Mode, 0750u | mode::kSetgid);
  EXPECT_EQ(es[1].Attrs.UnixMode, 0750u);
  EXPECT_FALSE(es[1].Attrs.ReadOnly);
  EXPECT_EQ(es[1].ModTime, Time::FromUnix(1700000000, 250));

  EXPECT_EQ(es[2].LinkTarget, "bin/tool");
  EXPECT_TRUE(es[2].Mode & mode::kSymlink);

  EXPECT_EQ(es[3].Size, -1);
  Result<std::string> s = ReadMember(*r.value(), es[3]);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s.value(), "abc");

  EXPECT_TRUE(es[4].IsDir);
  EXPECT_EQ(es[4].Size, 0);
  EXPECT_EQ(es[4].CompSize, 0);
  EXPECT_EQ(es[4].Mode, mode::kDir | 0755);

  // Each entry's Ref equals its index in the listing.
  for (const Entry& e : es) EXPECT_EQ(e.Ref, &e - es.data());
  EXPECT_FALSE(r.value()->Format().Solid);
  EXPECT_TRUE(r.value()->Format().ConcurrentOpen);
  EXPECT_EQ(r.value()->Format().Volumes, 1);
}

// The digest is taken over the unflipped data. Flipping one bit of the stored copy makes the
// BLAKE2sp check fail with ErrCorrupt, even though the archive still opens and lists.
TEST(RarLayout5, Blake2spIsChecked) {
  const std::string data(5000, 'b');
  Blake2sp h;
  h.Update(io::AsBytes(data));
  const std::array<uint8_t, 32> digest = h.Final();
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    R5Archive a;
    R5File f;
    f.name = "b";
    f.data = data;
    if (flip) f.data[1000] ^= 1;
    // With the CRC turned off, only the hash record can catch the flipped bit.
    f.crc = false;
    std::string hash;
    // The hash record starts with hash type 0 and is followed by the 32 raw digest bytes.
    PutVint(hash, 0);
    hash.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    f.extras = {Rar5Record(2, hash)};
    a.files = {f};
    Result<ReaderPtr> r = OpenBytes(BuildRar5(a));
    ASSERT_TRUE(r) << r.error().Message();
    Result<std::string> got = ReadMember(*r.value(), ListOf(*r.value()).at(0));
    if (!flip) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got.value(), data);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), ErrCorrupt)) << got.error().Message();
    }
  }
}

TEST(RarLayout5, DamagedHeadersAreRefused) {
  R5Archive a;
  R5File f;
  f.name = "a";
  f.data = "abc";
  a.files = {f};
  const std::string good = BuildRar5(a);
  ASSERT_TRUE(OpenBytes(good));

  // After the 8-byte signature come 4 zero CRC bytes, then 10 continuation bytes 0x80 and a final
  // 0x01, making an 11-byte size vint.
  std::string long_vint("Rar!\x1A\x07\x01\x00", 8);
  long_vint += std::string("\0\0\0\0", 4) + std::string(10, '\x80') + "\x01" + std::string(10, '\0');
  std::string huge("Rar!\x1A\x07\x01\x00", 8);
  huge += std::string("\0\0\0\0", 4);
  // A header size of 2 MiB + 1 is one byte above the limit the case name gives.
  PutVint(huge, (2u << 20) + 1);
  huge += std::string(20, '\0');
  struct Bad {
    const char* what;
    std::string data;
  };
  const Bad cases[] = {
      {"size vint longer than 10 bytes", long_vint},
      {"header above 2 MiB", huge},
      {"cut inside the first file header", good.substr(0, good.find("abc") - 3)},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ReaderPtr> r = OpenBytes(c.data);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCorrupt)) << r.error().Message();
  }
}

// Header type 4 with its fields and 32 zero bytes is enough for the reader to ask for a password
// before any file header.
TEST(RarLayout5, EncryptedArchiveHeader) {
  std::string data("Rar!\x1A\x07\x01\x00", 8);
  std::string fields;
  PutVint(fields, 0);  // version
  PutVint(fields, 0);  // flags
  fields.push_back(15);
  fields += std::string(16, 's');
  data += Rar5Header(4, 0, fields, "", 0) + std::string(32, '\0');
  Result<ReaderPtr> none = OpenBytes(data);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrPasswordRequired)) << none.error().Message();
}

TEST(RarLayout5, HardLinksAndCopiesReadTheirSource) {
  R5Archive a;
  R5File src;
  src.name = "dir/source.txt";
  src.data = "the source's bytes";
  R5File hard;
  hard.name = "hard";
  hard.unp_size = src.data.size();
  // The hard link and the copy carry no data of their own; unp_size gives their listed Size, and
  // reading them returns the source's bytes.
  hard.crc_value = 0;
  hard.extras = {RedirectRecord(4, "dir/source.txt")};
  R5File copy = hard;
  copy.name = "copy";
  copy.extras = {RedirectRecord(5, "dir/source.txt")};
  R5File orphan = hard;
  orphan.name = "orphan";
  // A copy whose target names no member must fail as ErrCorrupt, not read back as an empty file.
  orphan.extras = {RedirectRecord(5, "nowhere")};
  a.files = {src, hard, copy, orphan};
  Result<ReaderPtr> r = OpenBytes(BuildRar5(a));
  ASSERT_TRUE(r) << r.error().Message();
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 4u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(es[i].Size, static_cast<int64_t>(src.data.size()));
    EXPECT_TRUE(es[i].LinkTarget.empty()) << "only symbolic links carry a target";
    Result<std::string> got = ReadMember(*r.value(), es[i]);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got.value(), src.data);
  }
  Result<std::string> orphan_data = ReadMember(*r.value(), es[3]);
  ASSERT_FALSE(orphan_data) << "a copy of nothing is never an empty file";
  EXPECT_TRUE(Is(orphan_data.error(), ErrCorrupt));

  // The same through one pass.
  std::vector<std::string> seen;
  auto* solid = dynamic_cast<SolidReader*>(r.value().get());
  ASSERT_NE(solid, nullptr);
  // The request order is es[2] then es[1], yet seen holds hard before copy, so Stream hands
  // members to the callback in archive order.
  Error err = solid->Stream(Context::Background(), {es[2], es[1]}, [&](const Entry& e, io::Reader& data) -> Error {
    Result<std::string> all = io::ReadAll(data);
    if (!all) return all.error();
    seen.push_back(e.Path + "=" + all.value());
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"hard=the source's bytes", "copy=the source's bytes"}));
}

}  // namespace
}  // namespace qv::archive::rar::testing

namespace qv::archive::rar::testing {
namespace {

// Solid members that carry no data are passed over like any other: the
// members after them are read, in one pass and one by one.
TEST(RarSolid, MembersAfterAnEmptySolidMemberAreRead) {
  R5Archive a;
  // Setting 0x4 in the archive flags makes Format() report Solid and not ConcurrentOpen.
  a.archive_flags = 0x4;
  const std::vector<std::pair<std::string, std::string>> members = {
      {"first", "one"}, {"empty", ""}, {"third", std::string(70000, 't')}, {"fourth", "four"}};
  for (size_t i = 0; i < members.size(); ++i) {
    R5File f;
    f.name = members[i].first;
    f.data = members[i].second;
    // The first member starts the solid stream; every later member, the empty one included, sets
    // 0x40.
    if (i > 0) f.comp_info = 0x40;  // solid
    a.files.push_back(f);
  }
  Result<ReaderPtr> r = OpenBytes(BuildRar5(a));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r.value()->Format().Solid);
  EXPECT_FALSE(r.value()->Format().ConcurrentOpen);
  const std::vector<Entry> es = ListOf(*r.value());
  ASSERT_EQ(es.size(), 4u);
  auto& solid = dynamic_cast<SolidReader&>(*r.value());
  std::vector<std::string> seen;
  // Requested as fourth, empty, third, but delivered in archive order. The empty member is
  // reported with size 0, and the 70000-byte member after it is read in full.
  Error err = solid.Stream(Context::Background(), {es[3], es[1], es[2]}, [&](const Entry& e, io::Reader& d) -> Error {
    Result<std::string> all = io::ReadAll(d);
    if (!all) return all.error();
    seen.push_back(e.Path + ":" + std::to_string(all.value().size()));
    return {};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"empty:0", "third:70000", "fourth:4"}));
  // Reading one by one in reverse order must also work on a solid archive, each read yielding its
  // member's original bytes.
  for (size_t i : {3u, 2u, 1u}) {
    Result<std::string> got = ReadMember(*r.value(), es[i]);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got.value(), members[i].second);
  }
}

}  // namespace
}  // namespace qv::archive::rar::testing

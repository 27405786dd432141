// Rewriting a ZIP archive's members through KeepingWriter: every stored
// record beside the data comes out as it went in (the prefix of a
// self-extractor, the archive's comment, each member's name bytes, system,
// attributes, DOS time, extra fields and comment), while the ZIP64 field is
// made again for the new offsets and sizes. The data is copied as stored:
// compressed bytes, method, flags, CRC and sizes, whatever the name.
#include <gtest/gtest.h>

#include "archive/codec/whole_deflate.h"
#include "archive/errors.h"
#include "archive/format/zip/reader.h"
#include "archive/format/zip/writer_test_util.h"

namespace qv::archive::zip::testing {
namespace {

// The records of every member as a rewrite would keep them.
std::vector<KeptRecord> Records(ZipReader& r) {
  Result<std::vector<KeptRecord>> k = r.KeptRecords(Context::Background());
  EXPECT_TRUE(k.ok()) << k.error().Message();
  return k ? *k : std::vector<KeptRecord>{};
}

void ExpectSame(const KeptRecord& a, const KeptRecord& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.comment, b.comment) << a.name;
  EXPECT_EQ(a.centralExtra, b.centralExtra) << a.name;
  EXPECT_EQ(a.externalAttrs, b.externalAttrs) << a.name;
  EXPECT_EQ(a.versionMadeBy, b.versionMadeBy) << a.name;
  EXPECT_EQ(a.flags, b.flags) << a.name;
  EXPECT_EQ(a.internalAttrs, b.internalAttrs) << a.name;
  EXPECT_EQ(a.dosTime, b.dosTime) << a.name;
  EXPECT_EQ(a.dosDate, b.dosDate) << a.name;
}

// Rewrites every member of `old` through a fresh writer, as an update does.
std::string Rewrite(ZipReader& old) {
  io::StringWriter out;
  Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), &out, WriteOptions{});
  EXPECT_TRUE(w.ok());
  EXPECT_FALSE((*w)->KeepFrom(Context::Background(), old));
  for (const Entry& e : List(old)) EXPECT_FALSE((*w)->AddKept(Context::Background(), e)) << e.Path;
  EXPECT_FALSE((*w)->Close());
  return out.Take();
}

ZipReader& AsZip(Reader& r) { return dynamic_cast<ZipReader&>(r); }

TEST(ZipKeep, StoredRecordsSurviveARewrite) {
  const std::string unix_fields =
      TimestampExtra(3, {1700000000, 1700000100}) + Extra(0x7875, "\x01\x04\xe8\x03\x00\x00\x04\xe8\x03\x00\x00");
  Archive a;
  a.prefix = "MZ" + std::string(1000, '\x90');
  a.absoluteOffsets = true;
  a.comment = "the archive's comment";
  // A symbolic link as zip -y stores it: Unix-made, link bits, the target as data.
  a.members.push_back({.name = "link",
                       .data = "target.txt",
                       .versionMadeBy = 0x031E,
                       .externalAttrs = 0xA1FF0000u,
                       .centralExtra = TimestampExtra(3, {1700000000}),
                       .localExtra = unix_fields,
                       .comment = "a link"});
  a.members.push_back({.name = "dir/", .versionMadeBy = 0x031E, .externalAttrs = 0x41ED0010u});
  // Name bytes that are no UTF-8, unmarked; a text flag in the internal attributes.
  a.members.push_back({.name = "caf\xe9.txt",
                       .data = "plain text",
                       .dosTime = 0x1234,
                       .dosDate = 0x4B21,
                       .versionMadeBy = 0x0314,
                       .externalAttrs = 0x81A40020u,
                       .centralExtra = NtfsExtra(133000000000000000ull, 0, 0) + Extra(0xCAFE, "other")});
  // A ZIP64 field that the writer must not copy: it makes its own.
  a.members.push_back(
      {.name = "big-marked.bin", .data = "xyz", .flags = 0x0800, .externalAttrs = 0x20, .comment = "주석", .zip64 = true});
  Result<ReaderPtr> old = OpenBytes(Build(a));
  ASSERT_TRUE(old.ok()) << old.error().Message();

  const std::string rewritten = Rewrite(AsZip(**old));
  ASSERT_TRUE(rewritten.starts_with(a.prefix));
  Result<ReaderPtr> again = OpenBytes(rewritten);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ((*again)->Format().Comment, a.comment);

  const std::vector<KeptRecord> before = Records(AsZip(**old));
  const std::vector<KeptRecord> after = Records(AsZip(**again));
  ASSERT_EQ(before.size(), after.size());
  const std::vector<Entry> old_entries = List(**old), new_entries = List(**again);
  for (size_t i = 0; i < before.size(); ++i) {
    ExpectSame(before[i], after[i]);
    Result<KeptLocal> local_after = AsZip(**again).LocalOf(new_entries[i]);
    Result<KeptLocal> local_before = AsZip(**old).LocalOf(old_entries[i]);
    ASSERT_TRUE(local_after.ok() && local_before.ok());
    EXPECT_EQ(local_after->extra, local_before->extra) << before[i].name;
    EXPECT_EQ(ReadMember(**again, new_entries[i]).data, ReadMember(**old, old_entries[i]).data);
    EXPECT_EQ(new_entries[i].Mode, old_entries[i].Mode) << before[i].name;
  }
  EXPECT_EQ(after[3].centralExtra, "");
  EXPECT_EQ(after[2].flags, 0);
  EXPECT_EQ(after[3].flags, kFlagUTF8);
}

// Raw deflate of data at a level the writer never uses by default: a
// member compressed again would come out different.
std::string DeflatedFast(const std::string& data) {
  std::string out(data.size() + 1024, '\0');
  Result<size_t> n = codec::whole::Deflate(1, std::as_bytes(std::span(data)), std::as_writable_bytes(std::span(out)));
  EXPECT_TRUE(n.ok());
  out.resize(n ? *n : 0);
  return out;
}

// A member's stored bytes, found through its local header.
std::string StoredBytes(ZipReader& r, const Entry& e) {
  Result<KeptLocal> local = r.LocalOf(e);
  EXPECT_TRUE(local.ok()) << e.Path;
  if (!local) return {};
  Result<io::ReadCloserPtr> data = r.Data(*local, e.CompSize);
  EXPECT_TRUE(data.ok()) << e.Path;
  if (!data) return {};
  Result<std::string> all = io::ReadAll(**data);
  (void)(*data)->Close();
  return all ? *all : std::string();
}

TEST(ZipKeep, DataIsCopiedAsStoredUnderTheStoredName) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + " lines of text\n";
  Archive a;
  // Names a new input could not have: the name checks are for new inputs.
  a.members.push_back({.name = "a/../b.txt", .data = DeflatedFast(text), .method = kMethodDeflate, .plain = text});
  a.members.push_back({.name = "a:b\tc\nd.txt", .data = "stored", .flags = kFlagUTF8});
  // A data descriptor's flag: the copy's local header carries the sizes.
  a.members.push_back(
      {.name = "described.txt", .data = DeflatedFast(text + "x"), .method = kMethodDeflate, .flags = 0x0008,
       .plain = text + "x"});
  // A folder marked as WinZip AES: nothing to decrypt, copied as it is.
  a.members.push_back({.name = "locked/", .method = kMethodAES, .flags = kFlagEncrypted,
                       .externalAttrs = 0x10, .centralExtra = AesExtra(2, 3, 0), .localExtra = AesExtra(2, 3, 0)});
  Result<ReaderPtr> old = OpenBytes(Build(a));
  ASSERT_TRUE(old.ok()) << old.error().Message();

  Result<ReaderPtr> again = OpenBytes(Rewrite(AsZip(**old)));
  ASSERT_TRUE(again.ok()) << again.error().Message();
  const std::vector<KeptRecord> before = Records(AsZip(**old)), after = Records(AsZip(**again));
  const std::vector<Entry> old_entries = List(**old), new_entries = List(**again);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].name);
    ExpectSame(before[i], after[i]);
    EXPECT_EQ(after[i].method, before[i].method);
    EXPECT_EQ(after[i].crc, before[i].crc);
    EXPECT_EQ(after[i].size, before[i].size);
    EXPECT_EQ(after[i].compSize, before[i].compSize);
    EXPECT_EQ(StoredBytes(AsZip(**again), new_entries[i]), StoredBytes(AsZip(**old), old_entries[i]));
    if (!new_entries[i].IsDir) {
      EXPECT_EQ(ReadMember(**again, new_entries[i]).data, ReadMember(**old, old_entries[i]).data);
    }
  }
  EXPECT_EQ(after[2].flags, 0) << "no descriptor follows the copy";
  EXPECT_EQ(after[3].flags, kFlagEncrypted);
}

// Nothing of a kept member needs decoding: one this program cannot read is
// copied as stored like any other. A ZipCrypto member keeps the
// data-descriptor bit its encryption header was checked against, and a
// descriptor follows it; the rest drop the bit as before.
TEST(ZipKeep, MembersThisProgramCannotReadAreCopiedAsStored) {
  const std::string text = "secret text\n";
  // Its encryption header checks the password against the time's high byte.
  Member crypto_time{.name = "time.txt", .flags = 0x0009, .plain = text, .dosTime = 0xAB00};
  crypto_time.data = ZipCryptoEncrypt("pw", text, 0xAB);
  Member crypto_crc{.name = "crc.txt", .flags = 0x0001, .plain = text};
  crypto_crc.data = ZipCryptoEncrypt("pw", text, static_cast<uint8_t>(Crc(text) >> 24));
  Member aes{.name = "aes.txt", .method = kMethodAES, .flags = 0x0009, .crc = 0, .plain = text,
             .centralExtra = AesExtra(2, 3, 0), .localExtra = AesExtra(2, 3, 0)};
  aes.data = AesEncrypt("pw", 3, text, "0123456789abcdef");
  const struct {
    const char* what;
    Member m;
    uint16_t flags;  // as written
    bool descriptor;
  } cases[] = {
      {"a method without a decoder", {.name = "sound.wv", .data = "not really wavpack", .method = 97}, 0, false},
      {"ZipCrypto, checked against the time", crypto_time, 0x0009, true},
      {"ZipCrypto, checked against the CRC-32", crypto_crc, 0x0001, false},
      {"WinZip AES with a descriptor", aes, 0x0001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a;
    a.members.push_back(c.m);
    a.members.push_back({.name = "plain.txt", .data = "plain"});
    Result<ReaderPtr> old = OpenBytes(Build(a));
    ASSERT_TRUE(old.ok()) << old.error().Message();
    const std::string rewritten = Rewrite(AsZip(**old));
    ReadOptions ro;
    ro.Password = Secret("pw");
    Result<ReaderPtr> again = OpenBytes(rewritten, std::move(ro));
    ASSERT_TRUE(again.ok()) << again.error().Message();
    const std::vector<Entry> before = List(**old), after = List(**again);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(StoredBytes(AsZip(**again), after[0]), c.m.data);
    EXPECT_EQ(Records(AsZip(**again))[0].flags, c.flags);
    Result<KeptLocal> local = AsZip(**again).LocalOf(after[0]);
    ASSERT_TRUE(local.ok());
    const std::string_view follows =
        std::string_view(rewritten).substr(static_cast<size_t>(local->dataStart) + c.m.data.size(), 4);
    EXPECT_EQ(follows == std::string_view("PK\x07\x08", 4), c.descriptor);
    if (c.m.method == 97) {
      EXPECT_NE(As<ErrUnsupportedCodec>(ReadMember(**again, after[0]).err), nullptr);
    } else {
      EXPECT_EQ(ReadMember(**again, after[0]).data, text);
    }
    EXPECT_EQ(ReadMember(**again, after[1]).data, "plain");
  }
}

TEST(ZipKeep, RecordsOfADirectoryLargerThanOneRead) {
  // Records with long comments and extra fields: the directory is read again
  // in several pieces, and records lie across their seams.
  Archive a;
  for (int i = 0; i < 24; ++i) {
    // Appended, not "m" + to_string(i): GCC 12 at -O3 warns falsely on that.
    std::string name = "m";
    name += std::to_string(i);
    a.members.push_back({.name = std::move(name),
                         .data = "d",
                         .centralExtra = Extra(0xCAFE, std::string(999 + i, 'x')),
                         .comment = std::string(60000 + i, static_cast<char>('a' + i))});
  }
  Result<ReaderPtr> r = OpenBytes(Build(a));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::vector<KeptRecord> k = Records(AsZip(**r));
  ASSERT_EQ(k.size(), a.members.size());
  for (size_t i = 0; i < k.size(); ++i) {
    EXPECT_EQ(k[i].name, a.members[i].name);
    EXPECT_EQ(k[i].comment, a.members[i].comment) << i;
    EXPECT_EQ(k[i].centralExtra, a.members[i].centralExtra) << i;
  }
}

TEST(ZipKeep, KeepFromOnlyBeforeTheFirstMember) {
  Archive a;
  a.members.push_back({.name = "a", .data = "a"});
  Result<ReaderPtr> old = OpenBytes(Build(a));
  ASSERT_TRUE(old.ok());
  io::StringWriter out;
  Result<std::unique_ptr<Writer>> w = NewWriter(Context::Background(), &out, WriteOptions{});
  ASSERT_TRUE(w.ok());
  Entry e;
  e.Path = "new";
  e.Size = 1;
  // A member kept from no archive at all is refused, not written half-known.
  EXPECT_TRUE((*w)->AddKept(Context::Background(), e));
  EXPECT_FALSE((*w)->Add(Context::Background(), e, FromString("n")));
  EXPECT_TRUE((*w)->KeepFrom(Context::Background(), **old));
  EXPECT_FALSE((*w)->Close());
}

}  // namespace
}  // namespace qv::archive::zip::testing

// The header fields and the head test: octal and base-256 numbers, both
// checksum sums, pax records; what the search after a damaged header takes
// for a header, and the search itself.
#include <gtest/gtest.h>

#include "archive/format/tar/fields.h"
#include "archive/format/tar/header_reader.h"
#include "archive/format/tar/pax.h"
#include "archive/format/tar/tar.h"
#include "archive/format/tar/tar_test_util.h"

namespace qv::archive::tar::testing {
namespace {

using namespace std::string_literals;

TEST(TarFields, Numbers) {
  struct Case {
    std::string field;
    std::optional<int64_t> want;
    const char* why;
  };
  const Case cases[] = {
      {"0000644\0"s, 0644, "zero-padded octal"},
      {"  644 \0"s, 0644, "spaces around"},
      {"\0\0\0\0\0\0\0\0"s, 0, "an empty field is 0"},
      {"0000689\0"s, std::nullopt, "a digit beyond 7"},
      {"\x80\0\0\0\0\0\0\0\0\0\x01\x00"s, 256, "base-256"},
      {"\x80\0\0\0\x02\0\0\0\0\0\0\0"s, int64_t{2} << 56, "base-256 beyond the octal range"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, -1, "base-256 negative"},
      {"\x80\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, std::nullopt, "base-256 beyond int64"},
      {"777777777777777777777777"s, std::nullopt, "octal beyond int64"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseNumber(c.field), c.want) << c.why;
  // The checksum rule knows no empty value.
  EXPECT_EQ(parseOctal("        "), std::nullopt);
  EXPECT_EQ(parseOctal("\0 123 \0"s), 0123);
}

TEST(TarFields, LooksLike) {
  RawHeader h;
  h.name = "caf\xC3\xA9";  // high bytes make the two sums differ
  const std::string unsignedBlock = Block(h);
  h.signedSum = true;
  const std::string signedBlock = Block(h);
  std::string spacesOnly = unsignedBlock;
  spacesOnly.replace(148, 8, "        ");
  struct Case {
    std::string head;
    bool want;
    const char* why;
  };
  const Case cases[] = {
      {std::string(1024, '\0'), true, "an empty archive"},
      {std::string(1023, '\0'), false, "one zero byte short"},
      {unsignedBlock, true, "unsigned checksum"},
      {signedBlock, true, "signed checksum"},
      {spacesOnly, false, "a checksum field of spaces"},
      {unsignedBlock.substr(0, 511), false, "shorter than a block"},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLike(c.head), c.want) << c.why;
  EXPECT_TRUE(validChecksum(signedBlock));
}

TEST(TarFields, PaxRecords) {
  const std::string rec = formatPaxRecord("path", std::string(95, 'a'));
  EXPECT_EQ(rec.size(), 105u);  // the length field grows to three digits with itself
  EXPECT_EQ(rec.substr(0, 4), "105 ");
  Result<std::vector<std::pair<std::string, std::string>>> got = parsePaxRecords(rec + "8 a=b=c\n");
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].second, std::string(95, 'a'));
  EXPECT_EQ((*got)[1], std::make_pair("a"s, "b=c"s));
  for (const std::string bad : {"5 a=b\n", "x a=b\n", "7 ab\n\n", "30 a=b\n"}) {
    EXPECT_FALSE(parsePaxRecords(bad).ok()) << bad;
  }
}

// Only a block that passes its checksum and reads as a header is where the
// walk may go on after damage.
TEST(TarFields, SoundHeaders) {
  std::string bad_sum = Block(RawHeader{.name = "a"});
  bad_sum[0] = 'b';
  struct Case {
    std::string block;
    bool want;
    const char* why;
  };
  const Case cases[] = {
      {Block(RawHeader{.name = "a"}), true, "ustar"},
      {Block(RawHeader{.name = "a", .magic = std::string("ustar  \0", 8)}), true, "GNU"},
      {Block(RawHeader{.name = "a", .type = 'x'}), true, "ustar pax header"},
      {Block(RawHeader{.name = "a", .magic = std::string(8, '\0')}), true, "v7"},
      {Block(RawHeader{.name = "a", .type = 'x', .magic = std::string(8, '\0')}), false, "v7 knows no pax header"},
      {Block(RawHeader{.name = "a", .magic = "garbage!"}), false, "a magic of neither"},
      {bad_sum, false, "checksum"},
      {Block(RawHeader{.name = ""}), false, "no name"},
      {Block(RawHeader{.name = "a", .type = '\x01'}), false, "a type byte no writer uses"},
      {Block(RawHeader{.name = "a", .raw = {{124, "0000000009\0"}}}), false, "a size that does not read"},
      {Block(RawHeader{.name = "a", .raw = {{100, "abcdefg"}}}), false, "a mode that does not read"},
      {std::string(512, '\0'), false, "zeros"},
  };
  for (const Case& c : cases) EXPECT_EQ(SoundHeader(c.block), c.want) << c.why;
}

// The search after a damaged header: it reads forward block by block, over
// plain files and forward-only streams alike, and stops at the first sound
// header or, where the damaged header's size leads, at an end marker.
TEST(TarHeaderReader, ResyncFindsTheNextSoundHeader) {
  std::string damaged = Block(RawHeader{.name = "d", .size = 100});
  damaged[148] ^= 0x01;
  const std::string tail = Member(RawHeader{.name = "z"}, "zz") + End();
  // Data that is no header, a zero block, a block with a good sum but no
  // magic, then z's header at 2560.
  std::string junk = Block(RawHeader{.name = "j", .magic = "garbage!"});
  const std::string tar = damaged + Padded(std::string(100, 'd')) + std::string(512, '\0') + junk + tail;
  struct Case {
    int64_t end_at;
    int64_t at;
    bool header;
  };
  for (const bool seekable : {false, true}) {
    for (const Case c : {Case{-1, 2048, true}, Case{1024, 1024, false}}) {
      SCOPED_TRACE(std::string(seekable ? "seekable" : "forward only") + " end_at " + std::to_string(c.end_at));
      std::string t = tar;
      if (c.end_at == 1024) t.replace(1024, 1024, std::string(1024, '\0'));  // an end marker where d's size leads
      io::BytesReader in(t);
      HeaderReader hr(in, seekable ? &in : nullptr);
      Result<Header> first = hr.Next();
      ASSERT_FALSE(first.ok());
      ASSERT_TRUE(hr.Damaged());
      EXPECT_EQ(hr.ErrAt(), 0);
      EXPECT_EQ(NextAfterDamaged(hr.DamagedBlock(), 0), 1024);
      EXPECT_EQ(DamagedHeader(hr.DamagedBlock(), 0).Name, "d");
      Result<HeaderReader::Found> found = hr.Resync(Context::Background(), c.end_at);
      ASSERT_TRUE(found.ok()) << found.error().Message();
      EXPECT_EQ(found->at, c.at);
      EXPECT_EQ(found->header, c.header);
      if (!c.header) {
        EXPECT_EQ(hr.Next().error(), io::ErrEOF);
        continue;
      }
      Result<Header> z = hr.Next();
      ASSERT_TRUE(z.ok()) << z.error().Message();
      EXPECT_EQ(z->Name, "z");
      EXPECT_EQ(z->Start, 2048);
      std::string data(2, '\0');
      EXPECT_EQ(hr.Read(std::as_writable_bytes(std::span(data))).n, 2u);
      EXPECT_EQ(data, "zz");
      EXPECT_EQ(hr.Next().error(), io::ErrEOF);
    }
  }
}

// A probe looks at one block ahead inside what is left of the member, by
// seeking or by reading. A sound header there is where the walk goes on;
// anything else leaves the walk as it was.
TEST(TarHeaderReader, AProbeLooksAheadWithoutLosingThePlace) {
  const std::string inside = Block(RawHeader{.name = "inner"});
  const std::string tar = Member(RawHeader{.name = "big"}, std::string(512, 'x') + inside + std::string(512, 'y')) +
                          Member(RawHeader{.name = "z"}, "z") + End() + std::string(512, '\0') + inside;
  struct Case {
    const char* why;
    bool after_end;  // probe after the end marker instead of inside big
    int64_t at;
    bool sound;
    std::string next;  // the name Next gives then; empty: the end
  };
  const Case cases[] = {
      {"a sound header inside the member", false, 1024, true, "inner"},
      {"the member's data", false, 512, false, "z"},
      {"its last data block", false, 1536, false, "z"},
      {"past the member's blocks", false, 2048, false, "z"},
      {"behind the position", false, 0, false, "z"},
      // Past the end, PastEnd reads on.
      {"a sound header after the end marker", true, 4608, false, ""},
  };
  for (const bool seekable : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(seekable ? "seekable: " : "forward only: ") + c.why);
      io::BytesReader in(tar);
      HeaderReader hr(in, seekable ? &in : nullptr);
      ASSERT_TRUE(hr.Next().ok());
      if (c.after_end) {
        ASSERT_TRUE(hr.Next().ok());
        ASSERT_EQ(hr.Next().error(), io::ErrEOF);
        EXPECT_EQ(hr.EndAt(), 3072);
      }
      Result<bool> sound = hr.Probe(c.at);
      ASSERT_TRUE(sound.ok()) << sound.error().Message();
      EXPECT_EQ(*sound, c.sound);
      Result<Header> next = hr.Next();
      if (c.next.empty()) {
        EXPECT_EQ(next.error(), io::ErrEOF);
        continue;
      }
      ASSERT_TRUE(next.ok()) << next.error().Message();
      EXPECT_EQ(next->Name, c.next);
      EXPECT_EQ(next->Start, c.sound ? c.at : 2048);
    }
  }
  // A source that ends before the block is a member cut short.
  io::BytesReader cut(tar.substr(0, 1200));
  HeaderReader hr(cut, nullptr);
  ASSERT_TRUE(hr.Next().ok());
  EXPECT_EQ(hr.Probe(1024).error(), io::ErrUnexpectedEOF);
  EXPECT_TRUE(hr.ErrInData());
  EXPECT_EQ(hr.Next().error(), io::ErrUnexpectedEOF);
}

// Past the end marker the reader passes over zeros and other bytes alike
// to the first sound header, and says whether only zeros lay before it; a
// header's magic on a block that is no sound header is told as passed.
TEST(TarHeaderReader, PastTheEndMarkerToTheNextSoundHeader) {
  const std::string first = Member(RawHeader{.name = "a"}, "a") + End();  // its end marker at 1024
  const std::string b = Member(RawHeader{.name = "b"}, "bb");
  std::string damaged = Block(RawHeader{.name = "lost"});
  damaged[148] ^= 0x01;
  const std::string junk = Padded(std::string(700, 'j'));
  struct Case {
    const char* why;
    std::string after;  // what follows the end marker
    bool header;
    int64_t at;
    bool direct;
    std::vector<int64_t> passed;
  };
  const Case cases[] = {
      {"nothing", "", false, 0, false, {}},
      {"zeros to the end", std::string(8192, '\0'), false, 0, false, {}},
      {"other bytes to the end", std::string(4096, '\0') + junk, false, 0, false, {}},
      {"a damaged header and no sound one", junk + damaged + junk, false, 0, false, {3072}},
      {"a second tar right after", b + End(), true, 2048, true, {}},
      {"a second tar after zeros", std::string(9216, '\0') + b + End(), true, 11264, true, {}},
      {"zeros, other bytes, then a sound header", std::string(1024, '\0') + junk + damaged + b, true, 4608, false, {4096}},
  };
  for (const bool seekable : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(seekable ? "seekable: " : "forward only: ") + c.why);
      const std::string tar = first + c.after;
      io::BytesReader in(tar);
      HeaderReader hr(in, seekable ? &in : nullptr);
      ASSERT_TRUE(hr.Next().ok());
      ASSERT_EQ(hr.Next().error(), io::ErrEOF);
      std::vector<int64_t> passed;
      Result<HeaderReader::Beyond> beyond =
          hr.PastEnd(Context::Background(), INT64_MAX, [&](int64_t at, std::string_view) { passed.push_back(at); });
      ASSERT_TRUE(beyond.ok()) << beyond.error().Message();
      EXPECT_EQ(beyond->header, c.header);
      EXPECT_EQ(passed, c.passed);
      if (!c.header) {
        EXPECT_EQ(hr.Next().error(), io::ErrEOF);
        continue;
      }
      EXPECT_EQ(beyond->at, c.at);
      EXPECT_EQ(beyond->direct, c.direct);
      Result<Header> next = hr.Next();
      ASSERT_TRUE(next.ok()) << next.error().Message();
      EXPECT_EQ(next->Name, "b");
      EXPECT_EQ(next->Start, c.at);
    }
  }
  // The look stops at its limit: a header that begins there is not seen.
  for (const int64_t limit : {int64_t{11264}, int64_t{11265}}) {
    const std::string tar = first + std::string(9216, '\0') + b + End();
    io::BytesReader in(tar);
    HeaderReader hr(in, &in);
    ASSERT_TRUE(hr.Next().ok());
    ASSERT_EQ(hr.Next().error(), io::ErrEOF);
    Result<HeaderReader::Beyond> beyond = hr.PastEnd(Context::Background(), limit);
    ASSERT_TRUE(beyond.ok());
    EXPECT_EQ(beyond->header, limit > 11264) << limit;
  }
  // Only after an end marker: in a member, or before any, there is nothing
  // past an end to look at.
  io::BytesReader in(first);
  HeaderReader hr(in, nullptr);
  Result<HeaderReader::Beyond> none = hr.PastEnd(Context::Background(), INT64_MAX);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->header);
  EXPECT_EQ(hr.Next()->Name, "a");
}

// What a block that failed its check still shows of a header: its marks,
// and how far its size field could lead at most.
TEST(TarFields, WhatADamagedBlockStillSays) {
  const std::string sound = Block(RawHeader{.name = "a", .size = 01000});
  auto flipped = [&](size_t at, int bit) {
    std::string b = sound;
    b[at] = static_cast<char>(b[at] ^ (1 << bit));
    return b;
  };
  std::string no_magic_no_sum = flipped(257, 0);
  no_magic_no_sum.replace(148, 8, "abcdefgh");
  struct Case {
    const char* why;
    std::string block;
    bool marks;
    std::optional<int64_t> furthest;  // where the next header could begin at most, the block at 0
  };
  const Case cases[] = {
      {"a flipped name byte", flipped(1, 3), true, 512 + 01000},
      {"the magic flipped: the sum is one byte off", flipped(257, 0), true, 512 + 01000},
      {"the magic gone, the sum far off", std::string(sound).replace(257, 5, 5, '\0'), false, 512 + 01000},
      {"neither magic nor a near sum", no_magic_no_sum, false, 512 + 01000},
      {"zeros", std::string(512, '\0'), false, 512 + 077777777777 + 1},
      {"text", std::string(512, 't'), false, 512 + 077777777777 + 1},
      // A digit that does not read is taken as the largest.
      {"a size digit beyond 7", flipped(124 + 8, 3), true, 512 + 01700 + 64},
      {"a size terminator hit", flipped(124 + 11, 5), true, 512 + 01000},
      {"a base-256 size", std::string(sound).replace(124, 1, "\x80"), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(HeaderMarks(c.block), c.marks);
    EXPECT_EQ(FurthestAfterDamaged(c.block, 0), c.furthest);
  }
}

}  // namespace
}  // namespace qv::archive::tar::testing

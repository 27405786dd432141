// The decoder's rules on streams written symbol by symbol: what each symbol
// produces, the filters, block and table faults, solid runs longer than the
// window, the window's limits, and input arriving in small pieces.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "archive/errors.h"
#include "archive/format/rar/unpack5/unpack5.h"
#include "archive/format/rar/unpack5/unpack5_test_util.h"

namespace qv::archive::rar::unpack5::testing {
namespace {

// Limit passed to every Decoder::New in this file. A member needing exactly this much window is
// accepted, and one needing more is refused with ErrDictionaryTooLarge, as WindowLimits shows.
constexpr uint64_t kCap = 256ull << 20;

// What one decode left behind. Output is kept even when err is set, so a test could inspect what
// came out before a failure.
struct Decoded {
  std::string data;
  Error err;
};

// Builds a fresh decoder and runs one non-solid member through it. Packed data arrives from
// ChunkReader in pieces of `chunk` bytes. `dictionary` both sizes the decoder and is declared to
// Decode, so the two always agree here.
Decoded DecodeOnce(const std::string& packed, uint64_t size, int algorithm = 0, size_t chunk = SIZE_MAX,
                   uint64_t dictionary = 1 << 20) {
  Result<std::unique_ptr<Decoder>> dec = Decoder::New(dictionary, size, kCap);
  // A refused window comes back as an empty result carrying New's error, so callers check
  // construction and decoding failures the same way.
  if (!dec) return {{}, dec.error()};
  ChunkReader in(packed, chunk);
  io::StringWriter out;
  Error err = (*dec)->Decode(Context::Background(), in, size, out, false, algorithm, dictionary);
  // Whatever reached the writer is returned alongside the error, even when decoding failed part
  // way.
  return {out.Take(), err};
}

// Turns a list of byte values into a string; values such as 0xE8 keep their low eight bits.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// StreamBuilder records the bytes each symbol should produce. Every stream is then decoded at four
// piece sizes, so bit reads that straddle input pieces are covered as well as reads of the whole
// buffer.
TEST(Rar5Decoder, SymbolsRebuildTheirOutput) {
  struct Case {
    std::string name;
    int algorithm;
    std::function<void(StreamBuilder&)> write;
  };
  const std::vector<Case> cases = {
      {"literals", 0, [](StreamBuilder& b) { b.Literals("hello, world"); }},
      {"overlapping match repeats a run", 0,
       [](StreamBuilder& b) {
         b.Literals("ab");
         // Length 40 at distance 2 copies bytes it has just written: "ab" grows to 42 bytes of
         // "abab…". Match(2, 1) then doubles the last byte.
         b.Match(40, 2);
         b.Match(2, 1);
       }},
      {"longest length", 0,
       [](StreamBuilder& b) {
         b.Literal('x');
         // One literal, then 4097 copies at distance 1, giving 4098 'x' bytes.
         b.Match(4097, 1);
       }},
      {"distances past 256, 8 KiB and 256 KiB lengthen the match", 0,
       [](StreamBuilder& b) {
         std::mt19937 rng(7);
         // 0x40100 random bytes put every distance below within the data, and random content makes
         // a wrong copy show. Distances 0x101, 0x2001 and 0x40001 each sit just past one threshold
         // named in the case, while 0x100 sits exactly on the first.
         for (int i = 0; i < 0x40100; ++i) b.Literal(static_cast<uint8_t>(rng()));
         b.Match(3, 0x101);
         b.Match(4, 0x2001);
         b.Match(5, 0x40001);
         b.Match(9, 0x100);
       }},
      {"repeat distances rotate to the front", 0,
       [](StreamBuilder& b) {
         b.Literals("0123456789abcdef");
         b.Match(2, 3);
         b.Match(2, 5);
         b.Match(2, 7);
         b.Match(2, 11);
         // After the four matches the distance history, newest first, is 11, 7, 5, 3. Slot 3 picks
         // 3 and moves it to the front (3, 11, 7, 5), which is why slot 2 next gives 7 and slot 1
         // after that gives 3 again.
         b.Repeat(3, 4);  // 3, now first
         b.Repeat(2, 5);  // 7
         b.Repeat(1, 6);  // 3
         b.Repeat(0, 2);  // 3
         b.LastAgain();
       }},
      {"last length with no match yet copies nothing", 0,
       [](StreamBuilder& b) {
         b.Literals("a");
         // Expected output is only "ab": with no match before it, this symbol adds nothing.
         b.LastAgain();
         b.Literals("b");
       }},
      {"blocks after the first reuse or replace the tables", 0,
       [](StreamBuilder& b) {
         b.Literals("first block ");
         // One block end passes false and the other true, so both settings of the flag are decoded
         // in the same stream.
         b.EndBlock(false);
         b.Literals("second ");
         b.Match(5, 7);
         b.EndBlock(true);
         b.Literals("third");
       }},
      {"algorithm 1 has the larger distance table", 1,
       [](StreamBuilder& b) {
         b.Literals("abcdefgh");
         b.Match(16, 8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The builder and the decoder are given the same algorithm, so the distance table written is
    // the one the decoder reads.
    StreamBuilder b(c.algorithm);
    c.write(b);
    const std::string packed = b.Finish();
    // Sizes 1 and 7 split almost every code across reads; SIZE_MAX hands the whole stream over at
    // once.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, SIZE_MAX}) {
      SCOPED_TRACE(chunk);
      const Decoded d = DecodeOnce(packed, b.Produced(), c.algorithm, chunk);
      ASSERT_FALSE(d.err) << d.err.Message();
      // EXPECT_TRUE on == avoids gtest printing both strings on a mismatch; some outputs here
      // exceed 256 KiB.
      EXPECT_TRUE(d.data == b.Expected());
    }
  }
}

// Each case writes `lead`, announces a filter over the next raw.size() bytes, writes the raw
// bytes, and ends with "tail", which lies outside the block and must come out unchanged.
TEST(Rar5Decoder, FiltersTransformTheirBlocks) {
  struct Case {
    std::string name;
    uint32_t type;
    uint32_t channels;
    std::string lead;  // unfiltered bytes before the block
    std::string raw;   // the block as stored
    std::string want;  // the block as delivered
  };
  // The block starts at output offset 16, so the first operand is at 16 + 1 = 17, hence 0x1000 -
  // 17. The last E8's operand is the 16 MiB value itself, which falls outside the range that gets
  // converted.
  const std::string e8_block = Bytes({0xE8, 0x00, 0x10, 0x00, 0x00,     // call to 0x1000
                                      0xE8, 0xF0, 0xFF, 0xFF, 0xFF,     // -16, lands at or after 0
                                      0xE9, 0x00, 0x10, 0x00, 0x00,     // a jump
                                      0xE8, 0x00, 0x00, 0x00, 0x01, 0x90});  // outside the 16 MiB space
  // Delta with two channels stores channel 0's bytes (1, 1, 1) first. They fill positions 0, 2 and
  // 4 as a running difference from 0: 0-1=FF, FF-1=FE, FE-1=FD. Channel 1's bytes (2, 2, 2) fill
  // positions 1, 3 and 5 as FE, FC, FA.
  const std::vector<Case> cases = {
      {"delta, two channels", 0, 2, "", Bytes({1, 1, 1, 2, 2, 2}), Bytes({0xFF, 0xFE, 0xFE, 0xFC, 0xFD, 0xFA})},
      {"e8 at offset 16", 1, 0, std::string(16, 'L'), e8_block,
       Bytes({0xE8, 0xEF, 0x0F, 0x00, 0x00,   // 0x1000 - 17
              0xE8, 0xF0, 0xFF, 0xFF, 0x00,   // -16 + 16 MiB
              0xE9, 0x00, 0x10, 0x00, 0x00,   // left alone
              0xE8, 0x00, 0x00, 0x00, 0x01, 0x90})},
      {"e8e9 at offset 16", 2, 0, std::string(16, 'L'), e8_block,
       Bytes({0xE8, 0xEF, 0x0F, 0x00, 0x00, 0xE8, 0xF0, 0xFF, 0xFF, 0x00,
              0xE9, 0xE5, 0x0F, 0x00, 0x00,   // 0x1000 - 27
              0xE8, 0x00, 0x00, 0x00, 0x01, 0x90})},
      {"e8 near the block end is left alone", 1, 0, "", Bytes({0x90, 0xE8, 0x00, 0x10, 0x00}),
       Bytes({0x90, 0xE8, 0x00, 0x10, 0x00})},
      {"arm at offset 8", 3, 0, std::string(8, 'L'),
       Bytes({0x10, 0x00, 0x00, 0xEB, 0x10, 0x00, 0x00, 0xEA, 0x01, 0x00, 0x00, 0xEB}),
       Bytes({0x0E, 0x00, 0x00, 0xEB,          // 0x10 - 8/4
              0x10, 0x00, 0x00, 0xEA,          // not a BL
              0xFD, 0xFF, 0xFF, 0xEB})},       // 1 - 16/4, wrapped to 24 bits
  };
  // Default builder and default DecodeOnce arguments, so every case uses algorithm 0 and a 1 MiB
  // window.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder b;
    b.Literals(c.lead);
    // Offset 0 makes the block start at the current output position, right after `lead`.
    b.FilterRecord(c.type, 0, static_cast<uint32_t>(c.raw.size()), c.channels);
    b.Literals(c.raw);
    b.Literals("tail");
    const Decoded d = DecodeOnce(b.Finish(), b.Produced());
    ASSERT_FALSE(d.err) << d.err.Message();
    EXPECT_EQ(d.data, c.lead + c.want + "tail");
  }

  // A block announced ahead of where it starts, then a second one after it.
  StreamBuilder b;
  b.Literals("xy");
  // Written at output position 2 with offset 3, this block covers positions 5 and 6, after "abc".
  // The next record, written at position 5 with offset 2, covers 7 and 8. Each delta block turns
  // 01 01 into FF FE.
  b.FilterRecord(0, 3, 2, 1);
  b.Literals("abc");
  b.FilterRecord(0, 2, 2, 1);
  b.Literals("\x01\x01\x01\x01");
  const Decoded d = DecodeOnce(b.Finish(), b.Produced());
  ASSERT_FALSE(d.err) << d.err.Message();
  EXPECT_EQ(d.data, "xyabc" + Bytes({0xFF, 0xFE, 0xFF, 0xFE}));
}

// One bit string as a whole block, for tables no builder would write.
std::string RawBlock(const std::string& bits, bool tables) {
  // Bits are packed most significant first; a partial last byte is padded with zeros.
  std::string body((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') body[i / 8] = static_cast<char>(body[i / 8] | (0x80 >> (i % 8)));
  }
  // The low three bits hold the count of bits used in the last byte minus one. For example, 80
  // bits gives 10 bytes and (80 - 1) % 8 = 7, meaning all eight are used. The one size byte limits
  // bodies to 255 bytes.
  const uint8_t flags = static_cast<uint8_t>((tables ? 0x80 : 0) | 0x40 | ((bits.size() - 1) % 8));
  // The check byte XORs a fixed constant with the flags and the size byte, so changing either
  // without adjusting it breaks the check.
  const uint8_t check = static_cast<uint8_t>(0x5A ^ flags ^ body.size());
  return std::string{static_cast<char>(flags), static_cast<char>(check), static_cast<char>(body.size())} + body;
}

// Declared ahead so tests above its definition can use it.
void RandomContent(StreamBuilder& b, std::mt19937& rng, uint64_t bytes, uint64_t reach);

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every case must fail with ErrCorrupt and mention its text. ErrShortInput must also be present
// exactly when the text contains the premature-end fragment checked at the end of the loop.
TEST(Rar5Decoder, DamageIsReported) {
  auto stream = [](const std::function<void(StreamBuilder&)>& write) {
    StreamBuilder b;
    write(b);
    return std::make_pair(b.Finish(), b.Produced());
  };
  const auto [good, good_size] = stream([](StreamBuilder& b) {
    b.Literals("some text, some text");
    b.Match(9, 11);
  });
  struct Case {
    std::string name;
    std::string packed;
    uint64_t size;
    std::string text;  // part of the message
  };
  std::string bad_check = good;
  // Flips one bit of the check byte and nothing else.
  bad_check[1] = static_cast<char>(bad_check[1] ^ 1);
  std::string four_size_bytes = good;
  four_size_bytes[0] = static_cast<char>(four_size_bytes[0] | 0x18);
  std::string no_tables = good;
  // Clearing the tables bit in the flags also requires flipping the same bit in the check byte,
  // which XORs the flags. Only the missing tables remain wrong.
  no_tables[0] = static_cast<char>(no_tables[0] & 0x7F);
  no_tables[1] = static_cast<char>(no_tables[1] ^ 0x80);
  const std::vector<Case> cases = {
      {"distance before the data", stream([](StreamBuilder& b) {
         // "ab" plus a three-byte copy makes five bytes, so distance 6 points one byte before the
         // start. Size 8 covers both matches.
         b.Literals("ab");
         b.Match(3, 2);
         b.Match(3, 6);
       }).first,
       8, "가리킨다"},
      {"repeat of a distance never set", stream([](StreamBuilder& b) {
         // Nothing has set any distance yet, so slot 2 of the history has no value to repeat.
         b.Literals("ab");
         b.Repeat(2, 3);
       }).first,
       5, "가리킨다"},
      {"block header check byte", bad_check, good_size, "검사값"},
      {"four-byte block size", four_size_bytes, good_size, "블록 크기"},
      {"first block without tables", no_tables, good_size, "부호표가 없다"},
      {"cut inside a block", good.substr(0, good.size() - 4), good_size, "너무 일찍 끝났다: 블록 중간"},
      {"nothing at all", "", good_size, "너무 일찍 끝났다: 블록 헤더 전"},
      {"data ends before the size", good, good_size + 10, "너무 일찍 끝났다: 10 바이트 모자람"},
      {"filter block over 4 MiB", stream([](StreamBuilder& b) { b.FilterRecord(1, 0, (4u << 20) + 1); }).first, 1,
       "4 MiB"},
      {"overlapping filter blocks", stream([](StreamBuilder& b) {
         b.FilterRecord(1, 0, 100);
         // The second block starts at 50, inside the first block's 0 to 100.
         b.FilterRecord(1, 50, 100);
       }).first,
       1, "겹친다"},
      {"unknown filter type", stream([](StreamBuilder& b) { b.FilterRecord(5, 0, 10); }).first, 1, "알 수 없는 필터"},
      {"too many pending filters", stream([](StreamBuilder& b) {
         // The loop writes 8193 records, because `i` runs from 0 through 8192 inclusive.
         for (uint32_t i = 0; i <= 8192; ++i) b.FilterRecord(1, i, 1);
       }).first,
       1, "너무 많다"},
      {"filter block past the data end", stream([](StreamBuilder& b) {
         b.FilterRecord(1, 0, 10);
         // The block claims ten bytes, but only three are produced and the declared size is 3.
         b.Literals("abc");
       }).first,
       3, "데이터 끝을 넘는다"},
      {"level lengths over-subscribed", RawBlock(Repeat("0001", 20), true), 1, "길이 부호표"},
      // Level code: every length 5 bits; then symbol 16 (repeat previous) first.
      {"table starts with a repeat", RawBlock(Repeat("0101", 20) + "10000" + "000", true), 1, "반복으로 시작"},
      // Literal lengths all 1: far more codes than one bit can hold.
      {"literal lengths over-subscribed",
       RawBlock(Repeat("0101", 20) + Repeat("00001", 306 + 64 + 16 + 44), true), 1, "부호 공간"},
      {"tables longer than the block", RawBlock(Repeat("0101", 20), true), 1, "너무 일찍 끝났다: 부호표 중간"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = DecodeOnce(c.packed, c.size);
    ASSERT_TRUE(d.err);
    EXPECT_TRUE(Is(d.err, archive::ErrCorrupt)) << d.err.Message();
    EXPECT_NE(d.err.Message().find(c.text), std::string::npos) << d.err.Message();
    // ErrShortInput marks only cases where the input ran out, not ones where it is malformed.
    EXPECT_EQ(Is(d.err, ErrShortInput), c.text.find("너무 일찍") != std::string::npos) << d.err.Message();
  }
}

TEST(Rar5Decoder, UnknownSizeEndsWithTheLastBlock) {
  std::mt19937 rng(9);
  StreamBuilder b;
  RandomContent(b, rng, 70000, 30000);
  b.EndBlock(false);
  RandomContent(b, rng, 5000, 30000);
  // kUnknownSize leaves the end to the stream itself, and decoding must still yield all 75000
  // bytes across both blocks.
  const Decoded d = DecodeOnce(b.Finish(), kUnknownSize);
  ASSERT_FALSE(d.err) << d.err.Message();
  EXPECT_TRUE(d.data == b.Expected());
}

// Literals and matches at random distances within `reach`, so the output
// depends on everything the window holds.
void RandomContent(StreamBuilder& b, std::mt19937& rng, uint64_t bytes, uint64_t reach) {
  // Produced() is cumulative across members, so `end` is relative to what the builder already
  // holds.
  const uint64_t end = b.Produced() + bytes;
  while (b.Produced() < end) {
    const uint64_t room = end - b.Produced();
    // The first 16 bytes, one step in four, and the last seven bytes are always literals. A match
    // there would have too little history or too little room.
    if (b.Produced() < 16 || rng() % 4 == 0 || room < 8) {
      b.Literal(static_cast<uint8_t>('a' + rng() % 26));
      continue;
    }
    // The distance never exceeds what has been produced or `reach`. For example, with 20 bytes
    // written and reach 30000 it falls in 1 to 20.
    const uint64_t distance = 1 + rng() % std::min<uint64_t>(b.Produced(), reach);
    // Lengths run from 8 to 307 and are clipped to the room left, so the member ends exactly at
    // `end`.
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(8 + rng() % 300, room));
    b.Match(length, distance);
  }
}

TEST(Rar5Decoder, SolidRunLongerThanTheWindow) {
  constexpr uint64_t kDictionary = 128 * 1024;
  // Sizes of a solid run of four times the window, with empty members among
  // them: one with no packed data, one whose packed data only brings tables.
  const std::vector<uint64_t> sizes = {200000, 0, 150000, 0, 180000, 1};
  std::mt19937 rng(11);
  StreamBuilder b;
  std::vector<std::string> packed, want;
  for (size_t i = 0; i < sizes.size(); ++i) {
    b.NextMember(i == 0 || i == 3);
    RandomContent(b, rng, sizes[i], kDictionary);
    // Member 1's packed data is dropped altogether; its expected output is still recorded.
    packed.push_back(i == 1 ? std::string() : b.Finish());
    want.push_back(b.MemberExpected());
  }
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  // The decoder is sized for the whole run but declared a 128 KiB dictionary, so the window, not
  // the run length, bounds what it holds.
  Result<std::unique_ptr<Decoder>> dec = Decoder::New(kDictionary, total, kCap);
  ASSERT_TRUE(dec.ok());
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    // An odd piece size of 997 bytes shifts where reads split relative to block boundaries in each
    // member.
    ChunkReader in(packed[i], 997);
    io::StringWriter out;
    // Every member after the first is solid and continues from the window the previous member
    // left.
    const Error err = (*dec)->Decode(Context::Background(), in, sizes[i], out, i > 0, 0, kDictionary);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(out.str() == want[i]);
  }

  // A member that fails leaves the window untrustworthy: the next solid one
  // is refused, a non-solid one starts afresh.
  ChunkReader broken(packed[2].substr(0, packed[2].size() / 2), 4096);
  io::DiscardWriter sink;
  EXPECT_TRUE(Is((*dec)->Decode(Context::Background(), broken, sizes[2], sink, true, 0, kDictionary),
                 archive::ErrCorrupt));
  ChunkReader next(packed[4], 4096);
  const Error refused = (*dec)->Decode(Context::Background(), next, sizes[4], sink, true, 0, kDictionary);
  EXPECT_NE(refused.Message().find("앞 항목"), std::string::npos) << refused.Message();
  ChunkReader fresh(packed[0], 4096);
  io::StringWriter again;
  // Non-solid, so the failure above does not carry over and member 0 decodes as it did at first.
  ASSERT_FALSE((*dec)->Decode(Context::Background(), fresh, sizes[0], again, false, 0, kDictionary));
  EXPECT_TRUE(again.str() == want[0]);
}

TEST(Rar5Decoder, WindowLimits) {
  // Refused before allocating: the window needed, not the dictionary declared, counts.
  Result<std::unique_ptr<Decoder>> big = Decoder::New(512ull << 20, 300ull << 20, kCap);
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(Is(big.error(), ErrDictionaryTooLarge));
  EXPECT_TRUE(Is(big.error(), archive::ErrNotSupported));
  // Only 1000 bytes can ever be referenced, so the 4 GiB declaration costs nothing.
  EXPECT_TRUE(Decoder::New(uint64_t{4} << 30, 1000, kCap).ok()) << "a 4 GiB dictionary for a small member";
  EXPECT_TRUE(Decoder::New(kCap, uint64_t{1} << 40, kCap).ok()) << "exactly the cap";

  // A later solid member declaring a larger dictionary grows the window and
  // keeps what it holds; one above the cap is refused.
  // The second member reaches back into the first no further than the old
  // window held.
  std::mt19937 rng(5);
  StreamBuilder b;
  // The first member only reaches back 64 KiB, which fits the window it is decoded with.
  RandomContent(b, rng, 100000, 64 * 1024);
  const std::string first = b.Finish();
  const std::string first_want = b.MemberExpected();
  b.NextMember(true);
  RandomContent(b, rng, 100000, 64 * 1024);
  // Reach up to 150000 goes past 64 KiB, so these copies need the larger window the second member
  // declares.
  RandomContent(b, rng, 100000, 150000);
  const std::string second = b.Finish();
  auto decode_first = [&](Decoder& d) {
    io::BytesReader in(first);
    io::StringWriter out;
    ASSERT_FALSE(d.Decode(Context::Background(), in, 100000, out, false, 0, 64 * 1024));
    EXPECT_TRUE(out.str() == first_want);
  };
  Result<std::unique_ptr<Decoder>> dec = Decoder::New(64 * 1024, 100000, kCap);
  ASSERT_TRUE(dec.ok());
  decode_first(**dec);
  io::BytesReader in2(second);
  io::StringWriter out2;
  // Declaring 1 MiB on a solid member makes the decoder grow its window while keeping the first
  // member's bytes.
  const Error err = (*dec)->Decode(Context::Background(), in2, 200000, out2, true, 0, 1 << 20);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(out2.str() == b.MemberExpected());

  Result<std::unique_ptr<Decoder>> unbounded = Decoder::New(64 * 1024, uint64_t{1} << 40, kCap);
  ASSERT_TRUE(unbounded.ok());
  decode_first(**unbounded);
  io::BytesReader in3(second);
  io::DiscardWriter sink;
  // With an unbounded size, the 1 GiB declaration is what the window would need, and that exceeds
  // the cap.
  const Error refused = (*unbounded)->Decode(Context::Background(), in3, 200000, sink, true, 0, uint64_t{1} << 30);
  EXPECT_TRUE(Is(refused, ErrDictionaryTooLarge)) << refused.Message();

  // Algorithm versions other than 0 and 1.
  io::BytesReader none("");
  // Algorithm 2 is refused before any input is read; empty input suffices.
  const Error unknown = (*dec)->Decode(Context::Background(), none, 1, sink, false, 2, 1 << 20);
  EXPECT_TRUE(Is(unknown, ErrUnknownAlgorithm));
  EXPECT_TRUE(Is(unknown, archive::ErrNotSupported));
}

TEST(Rar5Decoder, CompressionInfo) {
  struct Case {
    uint64_t info;
    bool ok;
    int algorithm, method;
    bool solid;
    uint64_t dictionary;
  };
  // Bits as these cases use them: the low six are the algorithm, bit 6 is solid, bits 7–9 are the
  // method, and bits 10 and up give 128 KiB times a power of two. Algorithm 1 also has bits 15–19
  // adding thirty-seconds of it. For example, 0x0DC0 = 3<<10 | 0x1C0 gives method 3, solid, 1 MiB.
  const std::vector<Case> cases = {
      {0x0000, true, 0, 0, false, 128 * 1024},
      {0x0180, true, 0, 3, false, 128 * 1024},
      {0x0DC0, true, 0, 3, true, 1 << 20},
      {0x3C00 | 0x280, true, 0, 5, false, uint64_t{4} << 30},
      // Newer writers: 1/32 steps of the power of two.
      {(uint64_t{3} << 15) | (uint64_t{2} << 10) | 1, true, 1, 0, false, 512 * 1024 + 3 * 16 * 1024},
      {(uint64_t{20} << 10) | 1, true, 1, 0, false, uint64_t{128} << 30},
      {uint64_t{16} << 10, false, 0, 0, false, 0},  // above 4 GiB needs version 1
      {2, false, 0, 0, false, 0},
      {63, false, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    Result<CompressionInfo> ci = ParseCompressionInfo(c.info);
    ASSERT_EQ(ci.ok(), c.ok);
    if (!c.ok) {
      // Every refused case reports ErrUnknownAlgorithm, including the dictionary too large for
      // version 0.
      EXPECT_TRUE(Is(ci.error(), ErrUnknownAlgorithm));
      continue;
    }
    EXPECT_EQ(ci->algorithm, c.algorithm);
    EXPECT_EQ(ci->method, c.method);
    EXPECT_EQ(ci->solid, c.solid);
    EXPECT_EQ(ci->dictionary, c.dictionary);
  }
}

// Accepts 1000 bytes in total. The write that crosses the limit reports how many bytes fit, and
// later ones report 0, both with ErrShortWrite.
class FailingWriter final : public io::Writer {
 public:
  io::IoResult Write(std::span<const std::byte> p) override {
    if (left_ < p.size()) {
      const size_t n = left_;
      left_ = 0;
      return {n, io::ErrShortWrite};
    }
    left_ -= p.size();
    return {p.size(), {}};
  }

 private:
  size_t left_ = 1000;
};

TEST(Rar5Decoder, StopsOnCancelAndWriteFailure) {
  std::mt19937 rng(3);
  StreamBuilder b;
  // 2 MiB of output is far more than FailingWriter accepts, so the write failure is certain to
  // occur.
  RandomContent(b, rng, 2 << 20, 100000);
  const std::string packed = b.Finish();

  CancelScope scope(Context::Background());
  // Canceled before Decode starts, so the decoder must check the context rather than finish the
  // member.
  scope.Cancel();
  Result<std::unique_ptr<Decoder>> dec = Decoder::New(1 << 20, b.Produced(), kCap);
  ASSERT_TRUE(dec.ok());
  io::BytesReader in(packed);
  io::DiscardWriter sink;
  EXPECT_TRUE(Is((*dec)->Decode(scope.Ctx(), in, b.Produced(), sink, false, 0, 1 << 20), ErrContextCanceled));

  io::BytesReader in2(packed);
  FailingWriter failing;
  // The same decoder is reused after the cancellation, non-solid, so it starts afresh.
  EXPECT_TRUE(Is((*dec)->Decode(Context::Background(), in2, b.Produced(), failing, false, 0, 1 << 20),
                 io::ErrShortWrite));
}

}  // namespace
}  // namespace qv::archive::rar::unpack5::testing

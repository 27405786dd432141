// The LZX decoder: its fixed tables, the bit source, the Huffman tables, and
// streams crafted by the test-only writer whose exact output is known.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/format/cab/lzx/lzx.h"
#include "archive/format/cab/lzx/lzx_writer.h"
#include "base/io.h"

namespace qv::archive::cab::testing {
namespace {

std::vector<std::byte> Raw(std::initializer_list<int> bytes) {
  std::vector<std::byte> v;
  for (int b : bytes) v.push_back(std::byte(b));
  return v;
}

// The smallest code length that gives every symbol of `count` a code.
uint8_t FlatLen(size_t count) {
  uint8_t len = 0;
  while ((size_t{1} << len) < count) len++;
  return len;
}

// A verbatim block header with flat trees: literal b is coded as b.
void FlatVerbatim(LzxWriter& w, uint32_t size) {
  w.Verbatim(size, FlatLengths(w.MainSymbols(), FlatLen(w.MainSymbols())), FlatLengths(249, 8));
}

struct Decoded {
  std::string out;
  Error err;
};

// Decodes `stream` frame by frame, as a folder stream does with every block
// already appended.
Decoded Decode(int windowBits, std::vector<std::byte> stream, const std::vector<size_t>& frames) {
  auto dec = newLZXDecoder(windowBits);
  if (!dec.ok()) return {"", dec.error()};
  lzxBits bits;
  bits.src = std::move(stream);
  Decoded d;
  for (size_t n : frames) {
    std::string frame(n, '\0');
    d.err = (*dec)->decodeFrame(bits, std::as_writable_bytes(std::span(frame)));
    if (d.err) return d;
    d.out += frame;
  }
  return d;
}

TEST(LzxTables, SlotsExtraBitsAndBases) {
  const int slots[] = {30, 32, 34, 36, 38, 42, 50};
  for (int bits = 15; bits <= 21; bits++) EXPECT_EQ(lzxTables::positionSlots(bits), slots[bits - 15]) << bits;
  for (int slot = 0; slot < 4; slot++) EXPECT_EQ(lzxTables::extraBits[slot], 0) << slot;
  for (int slot = 4; slot < 36; slot++) EXPECT_EQ(lzxTables::extraBits[slot], slot / 2 - 1) << slot;
  for (int slot = 36; slot < 51; slot++) EXPECT_EQ(lzxTables::extraBits[slot], 17) << slot;
  const uint32_t firstBases[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48};
  for (size_t slot = 0; slot < std::size(firstBases); slot++) EXPECT_EQ(lzxTables::positionBase[slot], firstBases[slot]);
  // The last slot of each window size ends exactly at its window size (the
  // offset is base + extra - 2 for bases past the three repeats).
  EXPECT_EQ(lzxTables::positionBase[30], 32768u);
  EXPECT_EQ(lzxTables::positionBase[36], 262144u);
  EXPECT_EQ(lzxTables::positionBase[50], 2097152u);
}

TEST(LzxDecoder, WindowSizes) {
  for (int bits : {14, 22, 0, -1}) {
    auto dec = newLZXDecoder(bits);
    ASSERT_FALSE(dec.ok()) << bits;
    EXPECT_TRUE(Is(dec.error(), ErrNotSupported)) << bits;
    EXPECT_NE(dec.error().Message().find("LZX 창 " + std::to_string(bits) + "비트를 다루지 못한다 (15~21 만 쓴다)"),
              std::string::npos)
        << dec.error().Message();
  }
  struct Case {
    int bits;
    uint32_t size;
    int slots;
  };
  for (const Case& c : {Case{15, 32768, 30}, Case{21, 2097152, 50}}) {
    auto dec = newLZXDecoder(c.bits);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ((*dec)->winSize(), c.size);
    EXPECT_EQ((*dec)->slots(), c.slots);
  }
}

TEST(LzxBits, ReadsWordsHighBitFirst) {
  lzxBits b;
  b.src = Raw({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
  EXPECT_EQ(b.read(0).value(), 0u);
  EXPECT_EQ(b.pos, 0u);  // reading nothing touches nothing
  EXPECT_EQ(b.read(4).value(), 0x1u);
  EXPECT_EQ(b.read(12).value(), 0x234u);
  EXPECT_EQ(b.read(17).value(), 0x5678u << 1 | 1);  // crosses into the third word
  EXPECT_EQ(b.read(15).value(), 0x1ABCu);
  auto past = b.read(1);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), io::ErrUnexpectedEOF);

  lzxBits odd;
  odd.src = Raw({0x34, 0x12, 0x78});  // a lone last byte is no word
  EXPECT_EQ(odd.read(16).value(), 0x1234u);
  EXPECT_EQ(odd.read(1).error(), io::ErrUnexpectedEOF);
}

TEST(LzxBits, AlignBytes) {
  struct Case {
    unsigned consumed;  // bits read before aligning
    unsigned prefill;   // bits the buffer held beyond them
    size_t wantPos;
    const char* why;
  };
  const Case cases[] = {
      {0, 0, 2, "at the start one whole word is dropped"},
      {3, 0, 2, "odd bits are dropped"},
      {16, 0, 4, "on a word boundary with an empty buffer a whole word is dropped"},
      {16, 16, 4, "a buffered whole word is dropped, not refilled"},
      {19, 0, 4, "odd bits of the second word"},
      {3, 16, 2, "a buffered word after the odd bits is given back"},
  };
  for (const Case& c : cases) {
    lzxBits b;
    b.src = std::vector<std::byte>(16, std::byte{0xFF});
    ASSERT_TRUE(b.read(c.consumed).ok());
    b.fill(b.n + c.prefill);
    ASSERT_FALSE(b.alignBytes()) << c.why;
    EXPECT_EQ(b.pos, c.wantPos) << c.why;
    EXPECT_EQ(b.n, 0u) << c.why;
  }
  lzxBits empty;
  empty.src = Raw({0x01});
  EXPECT_EQ(empty.alignBytes(), io::ErrUnexpectedEOF);
}

TEST(LzxHuff, BuildRefusals) {
  struct Case {
    std::vector<uint8_t> lengths;
    const char* want;  // empty: accepted
  };
  const Case cases[] = {
      {{1, 1}, ""},
      {{}, ""},                       // no codes at all
      {{0, 0, 0}, ""},                // still none
      {{1, 2}, ""},                   // incomplete
      {{1, 1, 1}, "허프만 부호가 과잉이다 (길이 1)"},
      {{2, 2, 2, 3, 3, 3}, "허프만 부호가 과잉이다 (길이 3)"},
      {{1, 17}, "코드 길이 17 가 상한 16 을 넘는다"},
  };
  for (const Case& c : cases) {
    lzxHuff h;
    const Error err = h.build(c.lengths);
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_TRUE(Is(err, ErrCorrupt)) << c.want;
      EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
    }
  }
}

TEST(LzxHuff, DecodesShortAndLongCodes) {
  // Lengths 1, 2, ... 15, 16, 16: a complete code whose long codes need the
  // walk past the 10-bit table.
  std::vector<uint8_t> lens;
  for (uint8_t len = 1; len <= 16; len++) lens.push_back(len);
  lens.push_back(16);
  lzxHuff h;
  ASSERT_FALSE(h.build(lens));
  const Codes codes(lens);
  const int order[] = {0, 16, 3, 15, 9, 10, 11, 1, 14};
  LzxWriter w(15);
  for (int s : order) w.Bits(codes.code[size_t(s)], codes.lengths[size_t(s)]);
  w.FrameEnd();
  lzxBits b;
  b.src = w.Out();
  for (int s : order) {
    auto got = h.decode(b);
    ASSERT_TRUE(got.ok()) << s;
    EXPECT_EQ(*got, s);
  }
}

TEST(LzxHuff, IncompleteCodes) {
  // Only "0" is a code: a 1 bit starts nothing.
  lzxHuff h;
  ASSERT_FALSE(h.build(std::vector<uint8_t>{1}));
  lzxBits b;
  b.src = Raw({0xFF, 0x7F, 0x00, 0x00});
  EXPECT_EQ(h.decode(b).value(), 0);  // 0x7FFF starts with 0
  auto bad = h.decode(b);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrCorrupt));
  EXPECT_NE(bad.error().Message().find("허프만 부호가 16 비트 안에서 끝나지 않는다"), std::string::npos);
  // Without 16 bits left the same pattern is the end of the data.
  lzxBits shortSrc;
  shortSrc.src = Raw({0xFF, 0xFF});
  ASSERT_TRUE(shortSrc.read(2).ok());
  EXPECT_EQ(h.decode(shortSrc).error(), io::ErrUnexpectedEOF);
  // A short code in the last few bits still decodes.
  lzxHuff two;
  ASSERT_FALSE(two.build(std::vector<uint8_t>{1, 1}));
  lzxBits tail;
  tail.src = Raw({0x00, 0x80});
  ASSERT_TRUE(tail.read(15).ok());
  EXPECT_EQ(two.decode(tail).value(), 0);
  EXPECT_EQ(two.decode(tail).error(), io::ErrUnexpectedEOF);
}

// The main table of crafted streams: each writes a stream with the writer,
// decodes it in the given frames and expects exactly these bytes.
struct StreamCase {
  const char* name;
  int windowBits;
  std::function<void(LzxWriter&)> write;
  std::vector<size_t> frames;
  std::string want;
};

std::string Alphabet() { return "abcdefghijklmnopqrstuvwxyz"; }

// Literals of a pattern no match repeats by accident, then a match of
// `length` at `offset` that ends `over` bytes past the first frame of 32768.
struct CrossingFixture {
  static constexpr uint32_t kOffset = 1000, kLength = 200, kOver = 132, kSecond = 300;
  static uint8_t Byte(size_t i) { return uint8_t((i * 7 + i / 251) % 251); }
  static void Write(LzxWriter& w) {
    w.NoTranslation();
    FlatVerbatim(w, 32768 + kSecond);
    const size_t lead = 32768 + kOver - kLength;
    for (size_t i = 0; i < lead; i++) w.Literal(Byte(i));
    w.Match(kOffset, kLength);
    w.FrameEnd();
    for (size_t i = 0; i < kSecond - kOver; i++) w.Literal(Byte(i + 5));
    w.FrameEnd();
  }
  static std::string Want() {
    std::string out;
    const size_t lead = 32768 + kOver - kLength;
    for (size_t i = 0; i < lead; i++) out += char(Byte(i));
    for (size_t i = 0; i < kLength; i++) out += out[out.size() - kOffset];
    for (size_t i = 0; i < kSecond - kOver; i++) out += char(Byte(i + 5));
    return out;
  }
};

// Matches whose source and destination wrap around the end of the window
// buffer (64 KiB for a 15-bit window), one of them also crossing a frame.
struct WrapFixture {
  static constexpr size_t kLead = 65500;
  static void Write(LzxWriter& w) {
    w.NoTranslation();
    FlatVerbatim(w, 65736);
    for (size_t i = 0; i < kLead; i++) {
      w.Literal(CrossingFixture::Byte(i));
      if (i + 1 == 32768) w.FrameEnd();
    }
    w.Match(30000, 136);  // ends 100 bytes into the third frame
    w.FrameEnd();
    w.Match(150, 100);  // its source wraps
    w.FrameEnd();
  }
  static std::string Want() {
    std::string out;
    for (size_t i = 0; i < kLead; i++) out += char(CrossingFixture::Byte(i));
    for (size_t i = 0; i < 136; i++) out += out[out.size() - 30000];
    for (size_t i = 0; i < 100; i++) out += out[out.size() - 150];
    return out;
  }
};

TEST(LzxDecoder, CraftedStreams) {
  const std::vector<uint8_t> noLengths(249, 0);
  const StreamCase cases[] = {
      {"odd uncompressed block and its filler byte", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         w.Uncompressed(3, 1, 1, 1);
         w.Bytes("abc");
         w.Filler();
         FlatVerbatim(w, 2);
         w.Literals("de");
         w.FrameEnd();
       },
       {5}, "abcde"},
      {"uncompressed header ending on a word boundary", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 12);
         w.Literals(std::string(12, 'x'));
         // The fixture only shows the rule when the header ends on a word.
         EXPECT_EQ((w.BitCount() + 27) % 16, 0u);
         w.Uncompressed(4, 2, 1, 1);
         w.Bytes("wxyz");
         FlatVerbatim(w, 3);
         w.Repeat(0, 3);
         w.FrameEnd();
       },
       {19}, std::string(12, 'x') + "wxyz" + "yzy"},
      {"repeated offsets and their swaps", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         w.Uncompressed(8, 1, 3, 6);
         w.Bytes("abcdefgh");
         FlatVerbatim(w, 10);
         w.Repeat(1, 2);  // offset 3; r0 3, r1 1
         w.Repeat(2, 2);  // offset 6; r0 6, r2 3
         w.Repeat(0, 2);  // offset 6
         w.Repeat(2, 2);  // offset 3; r0 3, r2 6
         w.Repeat(1, 2);  // offset 1; r0 1, r1 3
         w.FrameEnd();
       },
       {18}, "abcdefgh" "fg" "ef" "gh" "fg" "gg"},
      {"a first repeat at the folder start reads zeros", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 6);
         w.Repeat(0, 3);
         w.Literal('x');
         w.Repeat(0, 2);
         w.FrameEnd();
       },
       {6}, std::string(3, '\0') + "xxx"},
      {"explicit offsets become the first repeat", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 20);
         w.Literals("abcdefgh");
         w.Match(3, 2);   // "fg"; r0 3, r1 1, r2 1
         w.Match(7, 2);   // "de"; r0 7, r1 3, r2 1
         w.Repeat(1, 2);  // offset 3: "gd"; r0 3, r1 7
         w.Repeat(1, 2);  // offset 7: "hf"; r0 7, r1 3
         w.Repeat(2, 2);  // offset 1: "ff"; r0 1, r2 7
         w.Repeat(2, 2);  // offset 7: "eg"
         w.FrameEnd();
       },
       {20}, "abcdefgh" "fg" "de" "gd" "hf" "ff" "eg"},
      {"one literal and a 257-byte match at offset 1 give 258 equal bytes", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 258);
         w.Literal('z');
         w.Match(1, 257);
         w.FrameEnd();
       },
       {258}, std::string(258, 'z')},
      {"verbatim and aligned offsets", 16,
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 31);
         w.Literals(Alphabet());
         w.Match(20, 5);
         w.Aligned(9, {1, 2, 3, 4, 5, 6, 7, 7}, FlatLengths(w.MainSymbols(), 10), FlatLengths(249, 8));
         w.Match(30, 4);  // 4 extra bits: 1 sent, 3 through the aligned tree
         w.Match(20, 3);  // 3 extra bits: only the aligned symbol
         w.Match(5, 2);   // 1 extra bit: sent as in a verbatim block
         w.FrameEnd();
       },
       {40}, Alphabet() + "ghijk" + "bcde" + "pqr" + "de"},
      {"an empty length tree is fine without long matches", 15,
       [noLengths](LzxWriter& w) {
         w.NoTranslation();
         w.Verbatim(5, FlatLengths(w.MainSymbols(), 9), noLengths);
         w.Literals("ab");
         w.Match(2, 3);
         w.FrameEnd();
       },
       {5}, "ababa"},
      {"pretree symbols 1 and 16 on an old 0 give lengths 16 and 1", 15,
       [noLengths](LzxWriter& w) {
         std::vector<uint8_t> main(w.MainSymbols(), 0);
         main['A'] = 1;   // sent as 16
         main['B'] = 16;  // sent as 1; also a code past the 10-bit table
         w.NoTranslation();
         w.Verbatim(3, main, noLengths);
         w.Literals("ABA");
         w.FrameEnd();
       },
       {3}, "ABA"},
      {"runs of 17, 18 and 19, and runs past the list's end", 15,
       [noLengths](LzxWriter& w) {
         w.NoTranslation();
         w.BlockHead(1, 5);
         // Positions 97 to 101 ('a' to 'e') get length 9 from one 19-run.
         w.PretreeOps({{18, 31}, {18, 26}, {19, 1, 8}, {18, 31}, {18, 31}, {18, 31}, {17, 15}});
         w.PretreeOps({{18, 31}, {18, 31}, {18, 31}, {18, 31}, {18, 16}});
         w.PretreeOps({{18, 31}, {18, 31}, {18, 31}, {18, 31}, {18, 21}, {17, 15}});
         std::vector<uint8_t> main(w.MainSymbols(), 0);
         for (int c = 'a'; c <= 'e'; c++) main[size_t(c)] = 9;
         w.UseTrees(main, noLengths);
         w.Literals("edcba");
         w.FrameEnd();
       },
       {5}, "edcba"},
      {"frames of 32768 bytes", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 65536);
         w.Literal('q');
         for (int i = 0; i < 127; i++) w.Match(1, 257);
         w.Match(1, 128);
         w.FrameEnd();
         w.Literal('r');
         for (int i = 0; i < 127; i++) w.Repeat(0, 257);
         w.Repeat(0, 128);
         w.FrameEnd();
       },
       {32768, 32768}, std::string(32768, 'q') + std::string(32768, 'r')},
      {"a short offset repeats its period", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 23);
         w.Literals("abc");
         w.Match(3, 20);
         w.FrameEnd();
       },
       {23}, "abcabcabcabcabcabcabcab"},
      {"matches wrapping around the window buffer's end", 15, WrapFixture::Write, {32768, 32768, 200},
       WrapFixture::Want()},
      {"a match crossing a frame's end with a 15-bit window", 15, CrossingFixture::Write,
       {32768, CrossingFixture::kSecond}, CrossingFixture::Want()},
      {"a match crossing a frame's end with a 16-bit window", 16, CrossingFixture::Write,
       {32768, CrossingFixture::kSecond}, CrossingFixture::Want()},
      {"a match crossing a frame's end with a 21-bit window", 21, CrossingFixture::Write,
       {32768, CrossingFixture::kSecond}, CrossingFixture::Want()},
      {"an uncompressed block spread over frames", 15,
       [](LzxWriter& w) {
         w.NoTranslation();
         w.Uncompressed(7, 1, 1, 1);
         w.Bytes("1234567");
         w.Filler();
         FlatVerbatim(w, 1);
         w.Literal('8');
         w.FrameEnd();
       },
       {3, 3, 2}, "12345678"},
  };
  for (const StreamCase& c : cases) {
    LzxWriter w(c.windowBits);
    c.write(w);
    const Decoded d = Decode(c.windowBits, w.Out(), c.frames);
    ASSERT_FALSE(d.err) << c.name << ": " << d.err.Message();
    EXPECT_EQ(d.out.size(), c.want.size()) << c.name;
    EXPECT_TRUE(d.out == c.want) << c.name;
  }
}

// Streams that must fail: the error wraps ErrCorrupt with this text, or is
// the end of the data unwrapped.
TEST(LzxDecoder, DamagedStreams) {
  struct Case {
    const char* name;
    std::function<void(LzxWriter&)> write;
    std::vector<size_t> frames;
    const char* want;  // nullptr: io::ErrUnexpectedEOF
  };
  const auto flatMatchHead7 = [](LzxWriter& w) {
    w.NoTranslation();
    w.Verbatim(10, FlatLengths(w.MainSymbols(), 9), std::vector<uint8_t>(249, 0));
    w.Literal('a');
    w.Main(256 + 3 * 8 + 7);  // slot 3, length header 7: needs the length tree
    w.Bits(0, 32);
  };
  const Case cases[] = {
      {"a frame above 32768 bytes", [](LzxWriter& w) { w.Bits(0, 32); }, {32769},
       "프레임이 32769 바이트라고 한다 (상한 32768)"},
      {"a block of size 0",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.BlockHead(1, 0);
         w.Bits(0, 32);
       },
       {1}, "길이가 0 인 LZX 블록"},
      {"block type 0",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.BlockHead(0, 5);
         w.Bits(0, 32);
       },
       {1}, "LZX 블록 갈래 0 를 모른다"},
      {"block type 7",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.BlockHead(7, 5);
         w.Bits(0, 32);
       },
       {1}, "LZX 블록 갈래 7 를 모른다"},
      {"an over-subscribed pretree",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.BlockHead(1, 5);
         for (int i = 0; i < 20; i++) w.Bits(1, 4);
         w.Bits(0, 32);
       },
       {1}, "허프만 부호가 과잉이다 (길이 1)"},
      {"a 19-run repeating a run code",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.BlockHead(1, 5);
         w.PretreeOps({{19, 0, 17}});
         w.Bits(0, 32);
       },
       {1}, "사전 트리가 되풀이 안에서 17 를 냈다"},
      {"a repeated offset of 0",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.Uncompressed(2, 0, 1, 1);
         w.Bytes("ab");
         FlatVerbatim(w, 2);
         w.Repeat(0, 2);
         w.Bits(0, 32);
       },
       {4}, "일치 오프셋 0 가 창(32768) 밖이다"},
      {"a repeated offset beyond the window",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.Uncompressed(2, 32769, 1, 1);
         w.Bytes("ab");
         FlatVerbatim(w, 2);
         w.Repeat(0, 2);
         w.Bits(0, 32);
       },
       {4}, "일치 오프셋 32769 가 창(32768) 밖이다"},
      {"a match beyond its block's end",
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 3);
         w.Literal('a');
         w.Match(1, 5);
         w.Bits(0, 32);
       },
       {8}, "일치가 블록 끝을 3 바이트 넘어섰다"},
      {"a long match with an empty length tree", flatMatchHead7, {10}, "허프만 부호가 16 비트 안에서 끝나지 않는다"},
      {"literals that run out",
       [](LzxWriter& w) {
         w.NoTranslation();
         FlatVerbatim(w, 100);
         w.Literals("only a few");
         w.FrameEnd();
       },
       {100}, nullptr},
      {"an uncompressed block short of its data",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.Uncompressed(10, 1, 1, 1);
         w.Bytes("abc");
       },
       {10}, nullptr},
      {"an uncompressed header short of its offsets",
       [](LzxWriter& w) {
         w.NoTranslation();
         w.BlockHead(3, 10);
         w.FrameEnd();
         w.Le32(1);
       },
       {10}, nullptr},
      {"a translation header cut short", [](LzxWriter& w) { w.Bits(1, 16); }, {10}, nullptr},
      {"nothing at all", [](LzxWriter&) {}, {1}, nullptr},
  };
  for (const Case& c : cases) {
    LzxWriter w(15);
    c.write(w);
    const Decoded d = Decode(15, w.Out(), c.frames);
    ASSERT_TRUE(d.err) << c.name;
    if (c.want == nullptr) {
      EXPECT_EQ(d.err, io::ErrUnexpectedEOF) << c.name << ": " << d.err.Message();
    } else {
      EXPECT_TRUE(Is(d.err, ErrCorrupt)) << c.name;
      EXPECT_NE(d.err.Message().find(c.want), std::string::npos) << c.name << ": " << d.err.Message();
    }
  }
}

// Call translation on an uncompressed block, so the stored bytes are exactly
// the bytes before translation.
struct Call {
  size_t at;      // folder position of the 0xE8 byte
  int32_t value;  // stored after it
  int32_t want;   // after translation
};

std::string Le32Text(int32_t v) {
  std::string s;
  for (int k = 0; k < 4; k++) s += char(uint32_t(v) >> (8 * k));
  return s;
}

// A call instruction: 0xE8 and its 32-bit operand.
std::string CallText(int32_t v) {
  std::string s(1, '\xE8');
  s += Le32Text(v);
  return s;
}

TEST(LzxDecoder, CallTranslation) {
  struct Case {
    const char* name;
    std::optional<uint32_t> size;  // none: the header bit is 0
    std::vector<size_t> frames;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"positive and negative values", 12000000, {200}, {{100, 1000, 900}, {110, -5, 11999995}}},
      {"values outside the range are kept", 12000000, {200},
       {{100, 12000000, 12000000}, {110, -111, -111}, {120, -120, 12000000 - 120}}},
      {"the last 10 bytes never start a call", 12000000, {200}, {{189, 1000, 811}, {195, 1000, 1000}}},
      {"a call may reach into the last 10 bytes", 12000000, {20}, {{9, 1000, 991}, {14, 1000, 1000}}},
      {"later frames use the folder position", 12000000, {50, 200}, {{150, 1000, 850}}},
      {"frames of 10 bytes or fewer are left alone", 12000000, {5, 10, 11}, {{5, 1000, 1000}, {15, 1000, 985}}},
      {"a size of 0 turns translation off", 0, {200}, {{100, 1000, 1000}}},
      {"no translation header", std::nullopt, {200}, {{100, 1000, 1000}}},
  };
  for (const Case& c : cases) {
    size_t total = 0;
    for (size_t n : c.frames) total += n;
    std::string stored(total, 'x'), want(total, 'x');
    for (const Call& call : c.calls) {
      stored.replace(call.at, 5, CallText(call.value));
      want.replace(call.at, 5, CallText(call.want));
    }
    LzxWriter w(15);
    if (c.size) {
      w.Translation(*c.size);
    } else {
      w.NoTranslation();
    }
    w.Uncompressed(uint32_t(total), 1, 1, 1);
    w.Bytes(stored);
    const Decoded d = Decode(15, w.Out(), c.frames);
    ASSERT_FALSE(d.err) << c.name << ": " << d.err.Message();
    EXPECT_EQ(d.out, want) << c.name;
  }
}

TEST(LzxDecoder, TranslationStopsAfter32768Frames) {
  constexpr size_t kFrame = 11, kFrames = 32769;
  std::string stored(kFrame * kFrames, 'x');
  const size_t last = kFrame * 32767, beyond = kFrame * 32768;
  stored.replace(last, 5, CallText(1000));
  stored.replace(beyond, 5, CallText(int32_t(beyond) + 1));
  LzxWriter w(15);
  w.Translation(12000000);
  w.Uncompressed(uint32_t(stored.size()), 1, 1, 1);
  w.Bytes(stored);
  const Decoded d = Decode(15, w.Out(), std::vector<size_t>(kFrames, kFrame));
  ASSERT_FALSE(d.err) << d.err.Message();
  EXPECT_EQ(d.out.substr(last, 5), CallText(1000 - int32_t(last)));
  EXPECT_EQ(d.out.substr(beyond, 5), CallText(int32_t(beyond) + 1));
}

TEST(LzxDecoder, EmptyFrameReadsNothing) {
  auto dec = newLZXDecoder(15);
  ASSERT_TRUE(dec.ok());
  lzxBits bits;
  ASSERT_FALSE((*dec)->decodeFrame(bits, {}));  // no translation header to read yet
  LzxWriter w(15);
  w.Translation(12000000);
  w.Uncompressed(20, 1, 1, 1);
  const std::string stored = CallText(1000) + std::string(15, 'x');
  w.Bytes(stored);
  bits.src = w.Out();
  std::string out(20, '\0');
  ASSERT_FALSE((*dec)->decodeFrame(bits, std::as_writable_bytes(std::span(out))));
  EXPECT_EQ(out, CallText(1000) + std::string(15, 'x'));  // at position 0, 1000 stays 1000
  EXPECT_EQ((*dec)->delivered(), 20u);
  EXPECT_EQ((*dec)->produced(), 20u);
}

// Blocks arrive one frame at a time and the consumed part of the source is
// cut away between frames, as the folder stream does.
TEST(LzxDecoder, SourceAppendedAndCutBetweenFrames) {
  // Frame boundaries in the written stream fall at word boundaries, so the
  // bytes can be handed over frame by frame.
  std::vector<size_t> cuts;
  LzxWriter w(15);
  w.NoTranslation();
  FlatVerbatim(w, 20);
  w.Literals("0123456789");
  w.FrameEnd();
  cuts.push_back(w.Out().size());
  w.Match(10, 10);
  w.FrameEnd();
  cuts.push_back(w.Out().size());
  w.Uncompressed(20, 1, 1, 1);
  w.Bytes("abcdefghijklmnopqrst");
  cuts.push_back(w.Out().size());
  auto dec = newLZXDecoder(15);
  ASSERT_TRUE(dec.ok());
  lzxBits bits;
  std::string out;
  size_t from = 0;
  const size_t frames[] = {10, 10, 20};
  for (size_t i = 0; i < 3; i++) {
    bits.src.insert(bits.src.end(), w.Out().begin() + ptrdiff_t(from), w.Out().begin() + ptrdiff_t(cuts[i]));
    from = cuts[i];
    std::string frame(frames[i], '\0');
    ASSERT_FALSE((*dec)->decodeFrame(bits, std::as_writable_bytes(std::span(frame)))) << i;
    out += frame;
    // Cut everything consumed but 2 bytes: what is left must still decode.
    if (bits.pos > 2) {
      bits.src.erase(bits.src.begin(), bits.src.begin() + ptrdiff_t(bits.pos - 2));
      bits.pos = 2;
    }
  }
  EXPECT_EQ(out, "01234567890123456789abcdefghijklmnopqrst");
}

}  // namespace
}  // namespace qv::archive::cab::testing

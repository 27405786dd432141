// The RAR 2.9 decoder on streams written symbol by symbol: what each symbol
// produces, input in small pieces, solid runs (also past the window and over
// empty members), and the faults each check catches.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "archive/errors.h"
#include "archive/format/rar/unpack29/legacy_stream.h"
#include "archive/format/rar/unpack29/unpack29.h"

namespace qv::archive::rar::unpack29 {
namespace {

using legacy_testing::BitWriter;
using legacy_testing::ChunkReader;
using legacy_testing::Stream29;

// Writes a stream and keeps the bytes it must decode to.
struct Script {
  Stream29 s;
  std::string want;
  std::array<uint32_t, 4> dists{};
  uint32_t last_length = 0;

  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) want += want[want.size() - distance];
  }
  void Lit(const std::string& t) {
    s.Literals(t);
    want += t;
  }
  void Match(uint32_t length, uint32_t distance) {
    s.Match(length, distance);
    dists = {distance, dists[0], dists[1], dists[2]};
    last_length = length;
    Copy(length, distance);
  }
  void Repeat(unsigned which, uint32_t length) {
    s.Repeat(which, length);
    const uint32_t d = dists[which];
    for (unsigned i = which; i > 0; --i) dists[i] = dists[i - 1];
    dists[0] = d;
    last_length = length;
    Copy(length, d);
  }
  void RepeatLast() {
    s.RepeatLast();
    Copy(last_length, dists[0]);
  }
  void Short(uint32_t distance) {
    s.Short(distance);
    dists = {distance, dists[0], dists[1], dists[2]};
    last_length = 2;
    Copy(2, distance);
  }
};

struct Decoded {
  std::string data;
  Error err;
};

Decoded Member(Decoder& d, const std::string& packed, uint64_t size, bool solid, size_t chunk = SIZE_MAX) {
  ChunkReader in(packed, chunk);
  io::StringWriter out;
  Error err = d.Decode(Context::Background(), in, size, out, solid);
  return {out.Take(), err};
}

Decoded Once(const std::string& packed, uint64_t size, size_t chunk = SIZE_MAX) {
  Decoder d;
  return Member(d, packed, size, false, chunk);
}

TEST(Rar29Decoder, SymbolsRebuildTheirOutput) {
  struct Case {
    std::string name;
    std::function<void(Script&)> write;
  };
  const std::vector<Case> cases = {
      {"literals", [](Script& s) { s.Lit("hello, world"); }},
      {"overlapping match repeats a run",
       [](Script& s) {
         s.Lit("ab");
         s.Match(40, 2);
       }},
      {"distances past 8 KiB and 256 KiB lengthen the match and use the low-distance code",
       [](Script& s) {
         std::string noise;
         for (uint32_t i = 0; i < 300000; ++i) noise += static_cast<char>((i * 7919u) >> 3);
         s.Lit(noise);
         s.Match(10, 0x2000 + 77);
         s.Match(12, 0x40000 + 1234);
         s.Match(200, 9000);
       }},
      {"repeats rotate the old distances, and the last match repeats",
       [](Script& s) {
         s.Lit("0123456789abcdefghij");
         s.Match(3, 5);
         s.Match(4, 11);
         s.Match(3, 17);
         s.Repeat(2, 6);
         s.Repeat(1, 2);
         s.Repeat(0, 9);
         s.RepeatLast();
       }},
      {"two-byte matches at short distances",
       [](Script& s) {
         std::string t;
         for (int i = 0; i < 256; ++i) t += static_cast<char>(i);
         s.Lit(t);
         for (uint32_t d : {1u, 4u, 5u, 9u, 17u, 33u, 65u, 129u, 193u, 256u}) s.Short(d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script sc;
    sc.s.Tables();
    c.write(sc);
    sc.s.EndOfFile();
    const std::string packed = sc.s.Take();
    Decoded d = Once(packed, sc.want.size());
    ASSERT_FALSE(d.err) << d.err.Message();
    EXPECT_TRUE(d.data == sc.want);
  }
}

TEST(Rar29Decoder, InputInSmallPiecesGivesTheSameBytes) {
  Script sc;
  sc.s.Tables();
  sc.Lit("the quick brown fox jumps over the lazy dog");
  sc.Match(30, 10);
  sc.s.NewBlock();
  sc.s.Tables(true);
  sc.Lit("!");
  sc.Repeat(0, 7);
  sc.s.EndOfFile();
  const std::string packed = sc.s.Take();
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{13}, SIZE_MAX}) {
    SCOPED_TRACE(chunk);
    Decoded d = Once(packed, sc.want.size(), chunk);
    ASSERT_FALSE(d.err) << d.err.Message();
    EXPECT_EQ(d.data, sc.want);
  }
}

TEST(Rar29Decoder, SolidMembersContinueAcrossEmptyOnesAndTableChanges) {
  Decoder d;
  Script a;
  a.s.Tables();
  a.Lit("solid members share one window. ");
  a.s.EndOfFile(/*new_table=*/false);
  Decoded r = Member(d, a.s.Take(), a.want.size(), false);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.data, a.want);

  // An empty member with no packed data changes nothing.
  r = Member(d, "", 0, true);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.data, "");

  // The tables are kept, so the next member starts with symbols; it ends
  // asking for new tables.
  Stream29 b;
  b.Match(13, 32);
  b.Literal('+');
  b.EndOfFile(/*new_table=*/true);
  r = Member(d, b.Take(), 14, true);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.data, "solid members+");

  Stream29 c;
  c.Tables();
  c.Match(6, 22);
  c.EndOfFile();
  r = Member(d, c.Take(), 6, true);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.data, "window");
}

TEST(Rar29Decoder, SolidRunLongerThanTheWindowKeepsExactOffsets) {
  Decoder d;
  // Three members, 5 MiB in all, past the 4 MiB window; the last copies from
  // just inside the window's reach.
  std::string all;
  const size_t kMember = 5u << 19;  // 2.5 MiB
  for (int m = 0; m < 2; ++m) {
    Stream29 s;
    if (m == 0) s.Tables();
    std::string text;
    for (size_t i = 0; i < kMember; ++i) text += static_cast<char>((i * 131 + m * 17 + (i >> 12)) & 0xFF);
    s.Literals(text);
    s.EndOfFile();
    Decoded r = Member(d, s.Take(), text.size(), m != 0);
    ASSERT_FALSE(r.err) << r.err.Message();
    ASSERT_TRUE(r.data == text);
    all += text;
  }
  Stream29 s;
  const uint32_t dist = (4u << 20) - 100;
  s.Match(50, dist);
  s.EndOfFile();
  Decoded r = Member(d, s.Take(), 50, true);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.data, all.substr(all.size() - dist, 50));
}

// A number as filter records write them.
void PutNumber(BitWriter& w, uint32_t v) {
  if (v < 16) {
    w.Put(0, 2);
    w.Put(v, 4);
  } else if (v < 256) {
    w.Put(1, 2);
    w.Put(v, 8);
  } else if (v < 65536) {
    w.Put(2, 2);
    w.Put(v, 16);
  } else {
    w.Put(3, 2);
    w.Put(v >> 16, 16);
    w.Put(v & 0xFFFF, 16);
  }
}

TEST(Rar29Decoder, FaultsAreReportedAsTheirKind) {
  struct Case {
    std::string name;
    std::function<std::string()> packed;
    uint64_t size;
    Error want;
  };
  const std::vector<Case> cases = {
      {"data ends before the member", [] {
         Stream29 s;
         s.Tables();
         s.Literals("abcdefgh");
         std::string p = s.Take();
         return p.substr(0, p.size() - 3);
       }, 8, ErrShortInput},
      {"a distance before the stream's start", [] {
         Stream29 s;
         s.Tables();
         s.Literals("ab");
         s.Match(4, 3);
         s.EndOfFile();
         return s.Take();
       }, 6, archive::ErrCorrupt},
      {"a repeat of the previous length with none before it", [] {
         BitWriter w;
         w.Put(0, 2);
         for (int i = 0; i < 20; ++i) w.Put(5, 4);
         w.Put(16, 5);
         w.Put(0, 3);
         return w.Take();
       }, 1, archive::ErrCorrupt},
      {"a filter program that is none of the standard ones", [] {
         Stream29 s;
         s.Tables();
         BitWriter body;
         PutNumber(body, 0);   // new filter, first
         PutNumber(body, 0);   // block start
         PutNumber(body, 16);  // block length
         PutNumber(body, 5);   // program size
         for (int i = 0; i < 5; ++i) body.Put(0x42, 8);
         std::string b = body.Take();
         s.Filter(0x80 | 0x20, std::vector<uint8_t>(b.begin(), b.end()));
         s.Literals("0123456789abcdef");
         s.EndOfFile();
         return s.Take();
       }, 16, ErrUnknownFilter},
      {"a filter block larger than the filter memory", [] {
         Stream29 s;
         s.Tables();
         BitWriter body;
         PutNumber(body, 0);
         PutNumber(body, 0);
         PutNumber(body, 0x40001);
         PutNumber(body, 5);
         for (int i = 0; i < 5; ++i) body.Put(0x42, 8);
         std::string b = body.Take();
         s.Filter(0x80 | 0x20, std::vector<uint8_t>(b.begin(), b.end()));
         return s.Take();
       }, 16, archive::ErrCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Once(c.packed(), c.size);
    ASSERT_TRUE(d.err);
    EXPECT_TRUE(Is(d.err, c.want)) << d.err.Message();
  }
}

TEST(Rar29Decoder, AFailedMemberStopsTheSolidRun) {
  Decoder d;
  Stream29 s;
  s.Tables();
  s.Literals("ab");
  s.Match(4, 9);
  s.EndOfFile();
  ASSERT_TRUE(Member(d, s.Take(), 6, false).err);
  Stream29 next;
  next.Literals("cd");
  next.EndOfFile();
  Decoded r = Member(d, next.Take(), 2, true);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(Is(r.err, archive::ErrCorrupt)) << r.err.Message();
}

// A member that is not solid starts without a PPMd model, even when the
// decoder kept the memory of an earlier member's model for reuse: its first
// PPMd block must start a model of its own.
TEST(Rar29Decoder, AMemberThatIsNotSolidCannotContinueAnEarlierModel) {
  // A PPMd block: flags (PPMd, restart, order 6), 1 MiB, the range coder's
  // start and symbols.
  const std::string with_model = std::string("\xA5\x00", 2) + std::string(16, '\0');
  // A PPMd block whose flags continue the current model.
  const std::string continuing = std::string("\x80", 1) + std::string(16, '\0');
  Decoder fresh;
  Decoder used;
  (void)Member(used, with_model, 4, false);
  for (Decoder* d : {&fresh, &used}) {
    SCOPED_TRACE(d == &fresh ? "a new decoder" : "after a member with a model");
    Decoded r = Member(*d, continuing, 4, false);
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(Is(r.err, archive::ErrCorrupt)) << r.err.Message();
    EXPECT_NE(r.err.Message().find("모델을 잇는다"), std::string::npos) << r.err.Message();
  }
}

// Reset leaves a used decoder as a new one, whatever its members left: the
// next member, even one marked solid, decodes or fails exactly as on a new
// decoder. Each case's member also decodes differently without the reset, so
// that it shows what the reset must forget.
TEST(Rar29Decoder, ResetForgetsEveryMemberBefore) {
  const std::string with_model = std::string("\xA5\x00", 2) + std::string(16, '\0');
  const std::string continuing = std::string("\x80", 1) + std::string(16, '\0');
  auto lz_member = [](bool keep_tables) {
    Stream29 s;
    s.Tables();
    s.Literals("an earlier member");
    s.EndOfFile(/*new_table=*/!keep_tables);
    return s.Take();
  };
  struct Case {
    std::string name;
    std::function<void(Decoder&)> before;
    std::string next;
    uint64_t size;
  };
  Stream29 on_tables;  // symbols only: it needs the tables and window before
  on_tables.Match(7, 14);
  on_tables.EndOfFile();
  Stream29 whole;  // a member of its own, in a run that an earlier one broke
  whole.Tables();
  whole.Literals("whole");
  whole.EndOfFile();
  const std::vector<Case> cases = {
      {"a started PPMd model", [&](Decoder& d) { (void)Member(d, with_model, 4, false); }, continuing, 4},
      {"the tables and window of an LZ member",
       [&](Decoder& d) { ASSERT_FALSE(Member(d, lz_member(true), 17, false).err); }, on_tables.Take(), 7},
      {"a member that failed",
       [&](Decoder& d) {
         std::string cut = lz_member(false);
         cut.resize(cut.size() / 2);
         ASSERT_TRUE(Member(d, cut, 17, false).err);
       },
       whole.Take(), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder fresh;
    const Decoded want = Member(fresh, c.next, c.size, true);
    Decoder kept;
    c.before(kept);
    const Decoded without_reset = Member(kept, c.next, c.size, true);
    EXPECT_FALSE(without_reset.data == want.data && without_reset.err.Message() == want.err.Message());
    Decoder reset;
    c.before(reset);
    reset.Reset();
    const Decoded got = Member(reset, c.next, c.size, true);
    EXPECT_EQ(got.data, want.data);
    EXPECT_EQ(got.err.Message(), want.err.Message());
  }
}

}  // namespace
}  // namespace qv::archive::rar::unpack29

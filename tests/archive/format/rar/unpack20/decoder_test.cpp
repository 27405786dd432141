// The RAR 2.0 decoder on streams written symbol by symbol: LZ symbols, table
// changes, the multimedia mode's channels, input in small pieces, solid runs
// past the 1 MiB window and over empty members, and truncated data.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/format/rar/unpack20/unpack20.h"
#include "archive/format/rar/unpack29/legacy_stream.h"

namespace qv::archive::rar::unpack20 {
namespace {

using legacy_testing::ChunkReader;
using legacy_testing::Stream20;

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

TEST(Rar20Decoder, SymbolsAndTableChangesRebuildTheOutput) {
  Stream20 s;
  s.Tables();
  s.Literals("abcdefgh");
  s.Match(12, 8);    // abcdefghabcd
  s.RepeatLast();    // again 12 bytes from 8 back
  s.NewTables();
  s.Tables(true);    // the same lengths, sent as "no change"
  s.Literals("XYZ");
  s.Match(5, 0x2001);  // reaches before the stream's start
  std::string want = "abcdefgh";
  auto copy = [&](size_t len, size_t dist) {
    for (size_t i = 0; i < len; ++i) want += want[want.size() - dist];
  };
  copy(12, 8);
  copy(12, 8);
  want += "XYZ";
  const std::string packed_far = s.Take();

  Stream20 t;
  t.Tables();
  t.Literals("abcdefgh");
  t.Match(12, 8);
  t.RepeatLast();
  t.NewTables();
  t.Tables(true);
  t.Literals("XYZ");
  const std::string packed = t.Take();
  for (size_t chunk : {size_t{1}, size_t{7}, SIZE_MAX}) {
    SCOPED_TRACE(chunk);
    Decoder d;
    Decoded r = Member(d, packed, want.size(), false, chunk);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.data, want);
  }
  // The far match reaches before the stream's start.
  Decoder d;
  Decoded r = Member(d, packed_far, want.size() + 5, false);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(Is(r.err, archive::ErrCorrupt)) << r.err.Message();
}

TEST(Rar20Decoder, AudioBlocksSwitchChannelsAndBackToLz) {
  // Zero deltas predict zeros on every channel; a new-table mark in the audio
  // block returns to LZ.
  Stream20 s;
  s.AudioTables(3);
  for (int i = 0; i < 9; ++i) s.AudioDelta(0);
  s.AudioNewTables();
  s.Tables();
  s.Literals("lz");
  Decoder d;
  Decoded r = Member(d, s.Take(), 11, false);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.data, std::string(9, '\0') + "lz");
}

TEST(Rar20Decoder, SolidRunsPastTheWindowAndOverEmptyMembers) {
  Decoder d;
  std::string all;
  const size_t kMember = 3u << 18;  // 768 KiB, two of them pass the 1 MiB window
  for (int m = 0; m < 2; ++m) {
    Stream20 s;
    if (m == 0) s.Tables();
    std::string text;
    for (size_t i = 0; i < kMember; ++i) text += static_cast<char>((i * 131 + static_cast<size_t>(m) * 17 + (i >> 11)) & 0xFF);
    s.Literals(text);
    Decoded r = Member(d, s.Take(), text.size(), m != 0);
    ASSERT_FALSE(r.err) << r.err.Message();
    ASSERT_TRUE(r.data == text);
    all += text;
    // An empty member between them changes nothing.
    r = Member(d, "", 0, true);
    ASSERT_FALSE(r.err) << r.err.Message();
  }
  Stream20 s;
  const uint32_t dist = (1u << 20) - 100;
  s.Match(40, dist);
  Decoded r = Member(d, s.Take(), 40, true);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.data, all.substr(all.size() - dist, 40));
}

TEST(Rar20Decoder, TruncatedDataIsShortInputAndStopsTheRun) {
  Stream20 s;
  s.Tables();
  s.Literals("0123456789");
  std::string packed = s.Take();
  packed.resize(packed.size() - 4);
  Decoder d;
  Decoded r = Member(d, packed, 10, false);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(Is(r.err, ErrShortInput)) << r.err.Message();
  EXPECT_TRUE(Is(r.err, archive::ErrCorrupt));
  Stream20 next;
  next.Literals("x");
  r = Member(d, next.Take(), 1, true);
  EXPECT_TRUE(r.err);
}

}  // namespace
}  // namespace qv::archive::rar::unpack20

// Joining complete DEFLATE streams: the final block found in streams of every
// block type and encoder, the joined stream decoding to the pieces in order
// at every bit alignment of a piece's end, and damaged streams refused.
#include "archive/codec/deflate_join.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "support/codec_test_util.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;
using deflate_join::ContinueStream;
using deflate_join::ErrBadStream;
using deflate_join::FindFinalBlock;
using deflate_join::kContinueSlack;

// Views the string's characters as bytes in place, with no copy, which is the form FindFinalBlock
// and ContinueStream take.
std::span<const std::byte> BytesOf(const std::string& s) { return std::as_bytes(std::span(s)); }

// Inflates raw DEFLATE with zlib; window bits -15 means no zlib or gzip wrapper. The output counts
// only if the stream reached its end and used every input byte. Otherwise it returns a marker
// string that no test input equals, so a cut stream or trailing bytes fail the comparison.
std::string RawInflate(const std::string& packed) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) std::abort();
  std::string out;
  std::array<char, 65536> buf{};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // inflate keeps returning Z_OK while it makes progress. Each pass refills the 64 KiB buffer and
  // appends what was written. The loop stops at Z_STREAM_END or at any error, including the buffer
  // error a truncated input gives.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole ? out : "<not one complete stream>";
}

struct Encoded {
  const char* how;
  std::string (*make)(std::string_view data);
};

// Each entry makes one complete raw DEFLATE stream. Together they give stored, fixed and dynamic
// final blocks from two encoders, because where the final block's header and end fall depends on
// the block type.
const Encoded kEncoders[] = {
    {"libdeflate level 1", [](std::string_view d) { return WholeRawDeflate(d, 1); }},
    {"libdeflate level 7", [](std::string_view d) { return WholeRawDeflate(d, 7); }},
    {"libdeflate level 0 (stored blocks)", [](std::string_view d) { return WholeRawDeflate(d, 0); }},
    {"zlib level 9, dynamic blocks", [](std::string_view d) { return ZlibRawDeflate(d, 9); }},
    {"zlib fixed codes", [](std::string_view d) { return ZlibRawDeflate(d, 6, Z_FIXED); }},
    {"zlib level 0 (stored blocks)", [](std::string_view d) { return ZlibRawDeflate(d, 0); }},
};

TEST(DeflateJoin, FindsTheFinalBlockAtTheStreamsEnd) {
  // The empty and one-byte inputs give streams of a single final block. The last input is long
  // enough to need many blocks and mixes text with noise.
  const std::string inputs[] = {"", "a", SampleData(1000), SampleData(300000, 2) + NoiseData(100000)};
  for (const Encoded& e : kEncoders) {
    for (const std::string& in : inputs) {
      SCOPED_TRACE(testing::Message() << e.how << ", " << in.size() << " bytes");
      const std::string packed = e.make(in);
      Result<deflate_join::FinalBlock> last = FindFinalBlock(BytesOf(packed));
      ASSERT_TRUE(last) << last.error().Message();
      // end_bit counts bits from the stream's start, so rounding up to whole bytes must give
      // exactly the packed size. For example, end_bit 8001 gives (8001+7)/8 = 1001 bytes.
      EXPECT_EQ((last->end_bit + 7) / 8, packed.size()) << "the stream ends in its last byte";
      EXPECT_LT(last->header_bit, last->end_bit);
      // DEFLATE fills each byte from its least significant bit up. header_bit/8 picks the byte and
      // header_bit%8 picks the bit that holds BFINAL.
      const auto flag_byte = static_cast<uint8_t>(packed[last->header_bit / 8]);
      EXPECT_EQ((flag_byte >> (last->header_bit % 8)) & 1, 1) << "the final flag is set where it was found";
    }
  }
}

// Pieces of many sizes end at every bit position within a byte, which is
// what decides whether the empty stored block's header needs a byte of its
// own.
TEST(DeflateJoin, JoinedPiecesDecodeToTheWholeInput) {
  // A fixed seed makes the piece sizes, and so the alignments reached, the same on every run.
  std::mt19937 rng(11);
  for (const Encoded& e : kEncoders) {
    SCOPED_TRACE(e.how);
    std::string whole;
    std::string joined;
    std::array<bool, 8> ends_seen{};
    for (int piece = 0; piece < 60; ++piece) {
      // Sizes run from 0 to 3000 bytes, and every third piece is noise, so the pieces get both
      // compressed and near-stored blocks.
      const size_t n = std::uniform_int_distribution<size_t>(0, 3000)(rng);
      const std::string data = piece % 3 == 2 ? NoiseData(n, static_cast<uint32_t>(piece))
                                              : SampleData(n, static_cast<uint32_t>(piece));
      whole += data;
      std::string packed = e.make(data);
      Result<deflate_join::FinalBlock> last = FindFinalBlock(BytesOf(packed));
      ASSERT_TRUE(last) << last.error().Message();
      // Records which bit of its last byte each piece ended at. The check after the loop needs all
      // eight positions.
      ends_seen[last->end_bit % 8] = true;
      const size_t len = packed.size();
      // ContinueStream needs kContinueSlack spare bytes after the stream's len bytes. It returns
      // the new length, which must grow past len but stay within the slack.
      packed.resize(len + kContinueSlack);
      Result<size_t> cont = ContinueStream(std::as_writable_bytes(std::span(packed)), len);
      ASSERT_TRUE(cont) << cont.error().Message();
      ASSERT_GT(*cont, len);
      ASSERT_LE(*cont, len + kContinueSlack);
      // Drops the slack bytes that the continuation did not use, so the next piece follows
      // directly.
      packed.erase(*cont);
      EXPECT_EQ(packed.substr(packed.size() - 4), std::string("\0\0\xFF\xFF", 4)) << "ends in a sync flush";
      joined += packed;
    }
    // The last piece is left as it was made, so its final block ends the joined stream.
    joined += e.make("the end");
    whole += "the end";
    EXPECT_TRUE(RawInflate(joined) == whole);
    // A stream whose last block is stored always ends on a byte edge, so only the other encoders
    // are expected to reach all eight end positions.
    if (std::string(e.how).find("stored") == std::string::npos) {
      for (size_t r = 0; r < ends_seen.size(); ++r) EXPECT_TRUE(ends_seen[r]) << "no piece ended at bit " << r;
    }
  }
}

TEST(DeflateJoin, RefusesDamagedStreams) {
  const std::string good = WholeRawDeflate(SampleData(5000), 6);
  struct Case {
    const char* why;
    std::string stream;
  };
  std::string flipped_type = good;
  // The block type sits in bits 1 and 2, after BFINAL in bit 0. Setting both makes the type
  // reserved.
  flipped_type[0] = static_cast<char>(flipped_type[0] | 0x06);  // block type 3
  // In the hand-made cases, the first byte 0x01 is a final stored block, followed by LEN and NLEN,
  // each little-endian. The third case gives a correct NLEN but has only 3 of the 5 data bytes.
  // The fifth is a non-final empty stored block, so the input ends without a final block.
  const Case cases[] = {
      {"empty", ""},
      {"reserved block type", flipped_type},
      {"stored block whose NLEN is not LEN's complement", std::string("\x01\x05\x00\x00\x00", 5) + "hello"},
      {"stored block longer than the input", std::string("\x01\x05\x00\xFA\xFF", 5) + "hel"},
      {"no final block", std::string("\x00\x00\x00\xFF\xFF", 5)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<deflate_join::FinalBlock> last = FindFinalBlock(BytesOf(c.stream));
    ASSERT_FALSE(last);
    EXPECT_TRUE(Is(last.error(), ErrBadStream));
  }
  std::string tight = good;
  // With no spare bytes past the stream, ContinueStream has nowhere to write its continuation and
  // must fail.
  EXPECT_FALSE(ContinueStream(std::as_writable_bytes(std::span(tight)), tight.size())) << "no room for the flush";
}

// Every prefix and arbitrary bytes: refused or walked, never read outside
// the input (the sanitizer builds watch).
TEST(DeflateJoin, ArbitraryBytesAreWalkedSafely) {
  const std::string good = WholeRawDeflate(SampleData(20000, 4) + NoiseData(2000), 7);
  // Every strict prefix of a good stream must be refused, from the empty one up to one byte short.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(FindFinalBlock(BytesOf(good.substr(0, n)))) << "prefix of " << n << " bytes";
  }
  std::mt19937 rng(5);
  // The result is ignored. Random inputs of up to 400 bytes only have to be walked without reading
  // past their end.
  for (int i = 0; i < 2000; ++i) {
    std::string junk(std::uniform_int_distribution<size_t>(0, 400)(rng), '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    (void)FindFinalBlock(BytesOf(junk));
  }
}

}  // namespace
}  // namespace qv::archive::codec

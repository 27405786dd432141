// Whole-buffer DEFLATE: it must interoperate with zlib both ways, say plainly
// when compressing did not pay or a stream is not what the caller expects,
// and a deflate reader told the decoded size must answer exactly as the
// streaming one does, whatever the stream holds.
#include "archive/codec/whole_deflate.h"

#include <gtest/gtest.h>

#include "archive/codec/deflate.h"
#include "support/codec_test_util.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

std::span<const std::byte> Span(const std::string& s) { return std::as_bytes(std::span(s)); }

std::string WholeDeflate(const std::string& data, int level, size_t room) {
  std::string out(room, '\0');
  Result<size_t> n = whole::Deflate(level, Span(data), std::as_writable_bytes(std::span(out)));
  EXPECT_TRUE(n) << n.error().Message();
  out.resize(n ? *n : 0);
  return out;
}

TEST(WholeDeflate, ZlibDecodesWhatItMakesAndItDecodesZlib) {
  const std::string data = SampleData(200 * 1024, 3) + NoiseData(3000) + SampleData(5000, 4);
  for (int level : {-3, 0, 1, 6, 7, 9, 12}) {
    SCOPED_TRACE(level);
    const std::string packed = WholeDeflate(data, level, whole::DeflateBound(data.size()));
    ASSERT_FALSE(packed.empty());
    Result<std::string> back = Decompress("deflate", packed);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, data);
    if (level >= 1) {
      EXPECT_LT(packed.size(), data.size() / 2);
    }
  }
  // And the other way, with bytes after the stream left alone.
  const std::string packed = ZlibRawDeflate(data, 6) + "trailing";
  std::string out(data.size(), '\0');
  Result<whole::Inflated> got = whole::Inflate(Span(packed), std::as_writable_bytes(std::span(out)));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->used, packed.size() - 8);
  EXPECT_EQ(out, data);
}

TEST(WholeDeflate, NoRoomMeansCompressingDidNotPay) {
  const std::string noise = NoiseData(50000);
  EXPECT_EQ(WholeDeflate(noise, 6, noise.size() - 1), "");
  const std::string text = SampleData(50000);
  EXPECT_FALSE(WholeDeflate(text, 6, text.size() - 1).empty());
  EXPECT_EQ(WholeDeflate("", 6, 0), "");
}

TEST(WholeDeflate, InflateIsOkOnlyForOneWholeStreamOfExactlyTheSize) {
  const std::string data = SampleData(40000);
  const std::string packed = ZlibRawDeflate(data, 6);
  struct Case {
    const char* why;
    std::string input;
    size_t size;
    bool ok;
  } const cases[] = {
      {"exact", packed, data.size(), true},
      {"decodes to more", packed, data.size() - 1, false},
      {"decodes to fewer", packed, data.size() + 1, false},
      {"cut short", packed.substr(0, packed.size() - 10), data.size(), false},
      {"reserved block type", Bytes({0x07, 0x00}), 0, false},
      {"empty input", "", 0, false},
      {"an empty stream", ZlibRawDeflate("", 6), 0, true},
  };
  for (const Case& c : cases) {
    std::string out(c.size, '\0');
    Result<whole::Inflated> got = whole::Inflate(Span(c.input), std::as_writable_bytes(std::span(out)));
    ASSERT_TRUE(got) << c.why;
    EXPECT_EQ(got->ok, c.ok) << c.why;
  }
}

TEST(WholeDeflate, Crc32IsZlibsAndContinues) {
  const std::string a = SampleData(100000, 5);
  const std::string b = NoiseData(777);
  EXPECT_EQ(whole::Crc32(0, Span(a)), Crc32Of(a));
  EXPECT_EQ(whole::Crc32(whole::Crc32(0, Span(a)), Span(b)), Crc32Of(a + b));
  // Nothing to add, even from a null pointer, keeps the value.
  EXPECT_EQ(whole::Crc32(0x12345678, {}), 0x12345678u);
  EXPECT_EQ(whole::Crc32(0x12345678, std::span<const std::byte>(static_cast<const std::byte*>(nullptr), 0)),
            0x12345678u);
}

// A reader told the decoded size decodes the stream in one call; it must not
// be told apart from the streaming reader by its bytes or its error.
TEST(WholeDeflate, ReaderToldTheSizeAnswersAsTheStreamingReader) {
  const std::string data = SampleData(300000, 9);
  const std::string packed = ZlibRawDeflate(data, 6);
  const auto size = static_cast<int64_t>(data.size());
  struct Case {
    const char* why;
    std::string input;
    int64_t rawSize;
    size_t failAt = SIZE_MAX;  // the source fails after this many bytes
    size_t piece = SIZE_MAX;
  } const cases[] = {
      {"whole", packed, size},
      {"whole, in pieces of 1000", packed, size, SIZE_MAX, 1000},
      {"size recorded too small", packed, size - 100},
      {"size recorded too large", packed, size + 100},
      {"bytes after the stream", packed + std::string(100, 'x'), size},
      {"cut short", packed.substr(0, packed.size() / 2), size},
      {"damaged", Bytes({0x07, 0x00}) + packed, size},
      {"source fails part way", packed, size, packed.size() / 3},
      {"source fails at the last byte", packed, size, packed.size() - 1},
      {"an empty stream", ZlibRawDeflate("", 6), 0},
      {"no input at all", "", 0},
      {"far more input than such a stream needs", ZlibRawDeflate(std::string(100, 'a'), 6) + NoiseData(200000), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto drain = [&](const Params& p) {
      PieceReader src(c.input, c.piece);
      src.FailAt(c.failAt, ErrSource);
      Result<io::ReadCloserPtr> r = deflate::NewReader(src, p);
      EXPECT_TRUE(r);
      if (!r) return Drained{};
      Drained d = Drain(**r, 7000);
      EXPECT_FALSE((*r)->Close());
      EXPECT_EQ(src.closes, 0) << "the source is never closed";
      return d;
    };
    const Drained want = drain({});
    const Drained got = drain(Params().Set("raw_size", c.rawSize).Set("packed_size", int64_t{1000}));
    EXPECT_EQ(got.data, want.data);
    EXPECT_EQ(static_cast<bool>(got.err), static_cast<bool>(want.err));
    EXPECT_EQ(got.err.Message(), want.err.Message());
    // A sentinel must come through as itself, not as its text alone.
    for (const Error& sentinel : {ErrSource, io::ErrUnexpectedEOF}) {
      EXPECT_EQ(got.err == sentinel, want.err == sentinel) << sentinel.Message();
    }
  }
}

TEST(WholeDeflate, ReaderAfterCloseReadsNothing) {
  const std::string data = SampleData(5000);
  PieceReader src(ZlibRawDeflate(data, 6));
  Result<io::ReadCloserPtr> r =
      deflate::NewReader(src, Params().Set("raw_size", static_cast<int64_t>(data.size())));
  ASSERT_TRUE(r);
  std::string head(10, '\0');
  EXPECT_EQ((*r)->Read(std::as_writable_bytes(std::span(head))).n, 10u);
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ((*r)->Read(std::as_writable_bytes(std::span(head))).err, io::ErrClosed);
  EXPECT_FALSE((*r)->Close());
}

}  // namespace
}  // namespace qv::archive::codec

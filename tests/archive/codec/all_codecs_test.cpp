// What every codec reader shares: whole data back across any split of reads,
// sticky errors, truncation, and never closing the source.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "support/codec_test_util.h"
#include "support/library_encoders.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

class EveryCodec : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryCodec, RoundTripsAcrossSplits) {
  const std::string id = GetParam();
  const std::string inputs[] = {"", "x", SampleData(150000), NoiseData(200000) + SampleData(100000, 3)};
  struct Split {
    size_t piece, chunk;
  } const splits[] = {{SIZE_MAX, 65536}, {1, 1}, {3, 5000}, {65536, 7}};
  for (const std::string& data : inputs) {
    const std::string packed = EncodeFor(id, data);
    for (const Split& s : splits) {
      if (data.size() > 1000 && s.piece == 1 && s.chunk == 1) continue;  // byte by byte only for the small ones
      SCOPED_TRACE(::testing::Message() << id << " size " << data.size() << " piece " << s.piece << " chunk "
                                      << s.chunk);
      Result<std::string> back = Decompress(id, packed, {}, s.piece, s.chunk);
      ASSERT_TRUE(back) << back.error().Message();
      EXPECT_EQ(*back, data);
    }
  }
}

TEST_P(EveryCodec, ByteByByteOnALargerStream) {
  const std::string id = GetParam();
  const std::string data = SampleData(40000, 9);
  Result<std::string> back = Decompress(id, EncodeFor(id, data), {}, 1, 1);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, data);
}

TEST_P(EveryCodec, CloseLeavesTheSourceOpenAndIsIdempotent) {
  const std::string id = GetParam();
  const std::string data = SampleData(100000);
  PieceReader src(EncodeFor(id, data));
  Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(id, src, {});
  ASSERT_TRUE(r) << r.error().Message();
  std::string head(100, '\0');
  ASSERT_FALSE((*r)->Read(std::as_writable_bytes(std::span(head))).err);
  EXPECT_FALSE((*r)->Close());
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(src.closes, 0);
  if (id != "store") {  // store's Close does nothing at all
    EXPECT_EQ((*r)->Read(std::as_writable_bytes(std::span(head))).err, io::ErrClosed);
  }
}

TEST_P(EveryCodec, SourceErrorsPassThroughAndStick) {
  const std::string id = GetParam();
  const std::string packed = EncodeFor(id, NoiseData(300000));
  PieceReader src(packed, 1000);
  src.FailAt(packed.size() / 2, ErrSource);
  Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(id, src, {});
  ASSERT_TRUE(r) << r.error().Message();
  const Drained got = Drain(**r);
  EXPECT_EQ(got.err, ErrSource) << got.err.Message();
  char c;
  EXPECT_EQ((*r)->Read(std::as_writable_bytes(std::span(&c, 1))).err, ErrSource);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EveryCodec,
                         ::testing::Values("store", "deflate", "gzip", "zstd", "brotli", "bzip2", "lz4", "lzma", "xz"),
                         [](const auto& p) { return std::string(p.param); });

// Every format but store knows where its data ends.
class FramedCodec : public ::testing::TestWithParam<const char*> {};

TEST_P(FramedCodec, TruncatedStreamIsUnexpectedEnd) {
  const std::string id = GetParam();
  const std::string packed = EncodeFor(id, SampleData(200000) + NoiseData(50000));
  for (size_t keep : {packed.size() / 2, packed.size() - 1}) {
    SCOPED_TRACE(keep);
    Result<std::string> back = Decompress(id, packed.substr(0, keep));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), io::ErrUnexpectedEOF) << back.error().Message();
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FramedCodec,
                         ::testing::Values("deflate", "gzip", "zstd", "brotli", "bzip2", "lz4", "lzma", "xz"),
                         [](const auto& p) { return std::string(p.param); });

// Formats with a checksum over the data notice a changed byte.
class CheckedCodec : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckedCodec, FlippedBytesAreRefused) {
  const std::string id = GetParam();
  const std::string packed = EncodeFor(id, SampleData(300000));
  for (size_t at : {packed.size() / 3, packed.size() / 2, packed.size() - 5}) {
    SCOPED_TRACE(at);
    std::string bad = packed;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    Result<std::string> back = Decompress(id, bad);
    ASSERT_FALSE(back) << "a damaged stream decoded without an error";
    EXPECT_TRUE(Is(back.error(), archive::ErrCorrupt)) << back.error().Message();
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CheckedCodec, ::testing::Values("gzip", "zstd", "bzip2", "lz4", "xz"),
                         [](const auto& p) { return std::string(p.param); });

// Damage in the first bytes fails the reader or its first read, as damage
// of the data (archive::ErrCorrupt), with the codec's own text.
TEST(DamagedHeads, AreCorruptData) {
  struct Case {
    const char* id;
    size_t at;
    int mask;          // flipped in that byte
    const char* text;  // how the error begins
    int set = -1;      // the byte's new value, instead of a flip
  };
  for (const Case& c : {
           Case{"deflate", 0, 0x06, "deflate: 손상된 데이터"},  // block type 3, which does not exist
           Case{"gzip", 3, 0x20, "gzip: 헤더가 올바르지 않다"},  // a reserved flag
           Case{"gzip", 3, 0x02, "gzip: 헤더가 올바르지 않다"},  // a header CRC that is not there
           Case{"zstd", 0, 0x01, "zstd: "},                       // the magic number
           Case{"zstd", 4, 0x08, "zstd: "},                       // a reserved bit of the frame header
           Case{"brotli", 0, 0, "brotli: 손상된 데이터", 0x11},  // a window size that does not exist
           Case{"bzip2", 4, 0xFF, "bzip2: "},                     // the block's magic
           Case{"lz4", 4, 0xC0, "lz4: 프레임 헤더의 버전이 1이 아니다"},  // the frame version
           Case{"xz", 8, 0x01, "xz: 손상된 데이터"},              // the stream header's CRC-32
       }) {
    SCOPED_TRACE(::testing::Message() << c.id << " byte " << c.at);
    std::string bad = EncodeFor(c.id, SampleData(100000));
    bad[c.at] = static_cast<char>(c.set >= 0 ? c.set : bad[c.at] ^ c.mask);
    Result<std::string> back = Decompress(c.id, bad);
    ASSERT_FALSE(back) << "a damaged stream decoded without an error";
    EXPECT_TRUE(Is(back.error(), archive::ErrCorrupt)) << back.error().Message();
    EXPECT_TRUE(back.error().Message().starts_with(c.text)) << back.error().Message();
  }
}

}  // namespace
}  // namespace qv::archive::codec

// Raw DEFLATE: levels, the pooled decoders, and what readers and writers do
// at their ends.
#include "archive/codec/deflate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/codec_test_util.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

// Each nonzero case must match zlib at the expected level byte for byte, which pins the clamping
// exactly. Absent or text levels give 6, negative ones give 0, and levels above 9 give 9. Writes
// of 10000 bytes exercise the encoder across many calls.
TEST(Deflate, LevelsReachTheEncoderClamped) {
  const std::string data = SampleData(300 * 1024);
  struct Case {
    const char* why;
    Params params;
    int zlib_level;
  } const cases[] = {
      {"absent gives 6", {}, 6},
      {"0 gives stored blocks", Params().Set("level", 0), 0},
      {"-1 gives 0", Params().Set("level", -1), 0},
      {"1 stays", Params().Set("level", int64_t{1}), 1},
      {"5 stays", Params().Set("level", 5), 5},
      {"9 stays", Params().Set("level", 9), 9},
      {"12 gives 9", Params().Set("level", 12), 9},
      {"text counts as absent", Params().Set("level", std::string("1")), 6},
      {"an unsigned 64-bit value counts", Params().Set("level", uint64_t{2}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<std::string> out = Compress("deflate", data, c.params, 10000);
    ASSERT_TRUE(out) << out.error().Message();
    if (c.zlib_level == 0) {
      // Stored blocks are cut where the writes fell, so only their kind is
      // pinned: one stored block header per at most 64 KiB of data.
      EXPECT_EQ(static_cast<uint8_t>((*out)[0]) & 0x06, 0);
      EXPECT_LE(out->size(), data.size() + 5 * (data.size() / 10000 + 1));
      // Stored blocks never shrink data, so their headers make the output strictly longer.
      EXPECT_GT(out->size(), data.size());
    } else {
      EXPECT_TRUE(*out == ZlibRawDeflate(data, c.zlib_level)) << "not the stream of zlib level " << c.zlib_level;
    }
    // Every case, clamped or not, must round-trip through the decoder.
    Result<std::string> back = Decompress("deflate", *out);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, data);
  }
}

TEST(Deflate, StoredBlocksAtLevelZero) {
  const std::string data = NoiseData(1000);
  Result<std::string> out = Compress("deflate", data, Params().Set("level", 0));
  ASSERT_TRUE(out);
  ASSERT_GT(out->size(), data.size());
  EXPECT_EQ(static_cast<uint8_t>((*out)[0]) & 0x06, 0) << "first block is not a stored block";
  // Finding the 1000 noise bytes as one unbroken substring shows level 0 copies the data verbatim.
  EXPECT_NE(out->find(data), std::string::npos) << "the data stands uncompressed in the stream";
}

TEST(Deflate, ReadsAcrossAnySplitOfSourceAndTarget) {
  const std::string data = SampleData(70 * 1024) + NoiseData(70 * 1024);
  const std::string packed = ZlibRawDeflate(data, 6);
  struct Split {
    size_t piece, chunk;
  } const splits[] = {{1, 1}, {1, 65536}, {7, 3}, {65536, 1}, {SIZE_MAX, 1 << 20}};
  for (const Split& s : splits) {
    Result<std::string> back = Decompress("deflate", packed, {}, s.piece, s.chunk);
    ASSERT_TRUE(back) << s.piece << "/" << s.chunk << ": " << back.error().Message();
    EXPECT_EQ(*back, data);
  }
}

TEST(Deflate, BadStreamsFailOnRead) {
  const std::string packed = ZlibRawDeflate(SampleData(50000), 6);
  struct Case {
    const char* why;
    std::string input;
    // A cut input must end in ErrUnexpectedEOF rather than a clean end. Format errors have no
    // fixed value, so only their "deflate: " message prefix is checked.
    Error want;  // empty: any error that is not the end of data
  } const cases[] = {
      {"empty source", "", io::ErrUnexpectedEOF},
      {"cut in half", packed.substr(0, packed.size() / 2), io::ErrUnexpectedEOF},
      {"reserved block type", Bytes({0x07, 0x00}), {}},
      {"stored block with a bad length check", Bytes({0x01, 0x05, 0x00, 0x00, 0x00, 'a'}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<std::string> back = Decompress("deflate", c.input);
    ASSERT_FALSE(back);
    if (c.want) {
      EXPECT_EQ(back.error(), c.want) << back.error().Message();
    } else {
      // rfind with position 0 matches only at the start, so this checks that the message begins
      // with the prefix.
      EXPECT_EQ(back.error().Message().rfind("deflate: ", 0), 0u) << back.error().Message();
    }
  }
}

TEST(Deflate, SourceErrorsPassThrough) {
  // The source gives 100-byte pieces and fails at byte 300. Its error must reach the caller
  // unchanged rather than as a decode error.
  PieceReader src(ZlibRawDeflate(SampleData(100000), 6), 100);
  src.FailAt(300, ErrSource);
  Result<io::ReadCloserPtr> r = deflate::NewReader(src, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(Drain(**r).err, ErrSource);
}

// The pool is shared by the whole process. Clearing it before and after each test makes the Idle
// counts depend only on that test.
class PooledDeflate : public ::testing::Test {
 protected:
  void SetUp() override { deflate::Pool().Clear(); }
  void TearDown() override { deflate::Pool().Clear(); }
};

TEST_F(PooledDeflate, CloseReturnsTheDecoderAndASecondCloseDoesNothing) {
  const std::string data = SampleData(10000);
  PieceReader src(ZlibRawDeflate(data, 6));
  Result<io::ReadCloserPtr> r = deflate::NewReader(src, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(Drain(**r).data, data);
  // While the reader is open it holds its decoder, so nothing is idle.
  EXPECT_EQ(deflate::Pool().Idle(), 0u);
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(deflate::Pool().Idle(), 1u);
  // A second Close must leave the count at 1, so the same decoder is never pooled twice.
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(deflate::Pool().Idle(), 1u);
  // Closing the reader does not close the source it reads from.
  EXPECT_EQ(src.closes, 0);
}

TEST_F(PooledDeflate, ClosedReaderReadsNothingFromTheDecoderNowServingAnother) {
  const std::string first = SampleData(200000, 1);
  const std::string second = SampleData(200000, 2);
  PieceReader src1(ZlibRawDeflate(first, 6));
  PieceReader src2(ZlibRawDeflate(second, 6));
  Result<io::ReadCloserPtr> r1 = deflate::NewReader(src1, {});
  ASSERT_TRUE(r1);
  std::string head(1000, '\0');
  ASSERT_EQ((*r1)->Read(std::as_writable_bytes(std::span(head))).n, head.size());
  // Closing part way through returns the decoder, and the next NewReader takes it and resets it
  // for src2.
  ASSERT_FALSE((*r1)->Close());  // part way: the decoder goes back to the pool
  Result<io::ReadCloserPtr> r2 = deflate::NewReader(src2, {});
  ASSERT_TRUE(r2);
  EXPECT_EQ(deflate::Pool().Idle(), 0u) << "the second reader took the pooled decoder";

  std::string stolen(1000, '\0');
  // The first reader must report ErrClosed and read nothing, rather than reading from the decoder
  // that now serves r2.
  const io::IoResult late = (*r1)->Read(std::as_writable_bytes(std::span(stolen)));
  EXPECT_EQ(late.n, 0u);
  EXPECT_EQ(late.err, io::ErrClosed);
  EXPECT_EQ(Drain(**r2).data, second) << "the reset decoder serves the new source whole";
}

// A pooled decoder whose reset fails, as a decoder in a bad state would.
class BrokenDecoder final : public deflate::Decoder {
 public:
  Error Reset(io::Reader&) override { return NewError("test: 재설정 실패"); }
  io::IoResult Read(std::span<std::byte>) override { return {0, NewError("test: 쓰면 안 되는 디코더")}; }
  Error Close() override { return {}; }
};

TEST_F(PooledDeflate, DecoderWhoseResetFailsIsReplacedQuietly) {
  // The broken decoder is the only idle one, so the next NewReader must take it.
  deflate::Pool().Put(std::make_unique<BrokenDecoder>());
  ASSERT_EQ(deflate::Pool().Idle(), 1u);
  const std::string data = SampleData(5000);
  PieceReader src(ZlibRawDeflate(data, 6));
  Result<io::ReadCloserPtr> r = deflate::NewReader(src, {});
  ASSERT_TRUE(r) << r.error().Message();
  // The broken decoder is not put back, and the decoder made in its place is held by r. So nothing
  // is idle, and reading succeeds.
  EXPECT_EQ(deflate::Pool().Idle(), 0u) << "the broken decoder is dropped";
  const Drained got = Drain(**r);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.data, data);
  EXPECT_FALSE((*r)->Close());
}

TEST_F(PooledDeflate, DecoderThatFailedIsRecycledClean) {
  // 0x07 0x00 is a final block of the reserved type, so decoding fails on the first read.
  PieceReader bad(Bytes({0x07, 0x00}));
  Result<io::ReadCloserPtr> r = deflate::NewReader(bad, {});
  ASSERT_TRUE(r);
  const Drained got = Drain(**r);
  ASSERT_TRUE(got.err);
  EXPECT_FALSE((*r)->Close()) << "Read reported the error; Close only releases";
  EXPECT_EQ(deflate::Pool().Idle(), 1u);
  // The recycled decoder starts clean.
  const std::string data = SampleData(3000);
  // The next decoding can take the recycled decoder from the pool. It must decode a good stream
  // fully, with no state left from the failure.
  EXPECT_EQ(Decompress("deflate", ZlibRawDeflate(data, 1)).value(), data);
}

TEST_F(PooledDeflate, PoolKeepsABoundedNumberOfIdleDecoders) {
  std::vector<io::ReadCloserPtr> open;
  PieceReader src(ZlibRawDeflate("x", 6));
  // All readers are open at once, so each needs its own decoder. They share one source, which
  // works only because none of them reads.
  for (size_t i = 0; i < deflate::kMaxIdleReaders + 5; ++i) open.push_back(deflate::NewReader(src, {}).value());
  for (auto& r : open) EXPECT_FALSE(r->Close());
  // Closing kMaxIdleReaders+5 readers keeps only kMaxIdleReaders; the other five decoders are
  // dropped.
  EXPECT_EQ(deflate::Pool().Idle(), deflate::kMaxIdleReaders);
}

TEST_F(PooledDeflate, ManyThreadsShareThePool) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> plain, packed;
  for (int i = 0; i < kThreads; ++i) {
    plain.push_back(SampleData(20000 + 997 * i, static_cast<uint32_t>(i + 1)));
    // The inputs differ in size and seed, and levels 1 to 8 give each thread a different stream.
    packed.push_back(ZlibRawDeflate(plain.back(), 1 + i % 9));
  }
  // Each thread counts only in its own slot, so no counter is shared between threads.
  std::vector<int> failures(kThreads, 0);
  {
    // The jthreads join as this block ends, so all the counts are final when they are checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          // The rotating pick makes different threads decode the same stream in the same round.
          const int pick = (t + round) % kThreads;
          PieceReader src(packed[pick], 4096);
          Result<io::ReadCloserPtr> r = deflate::NewReader(src, {});
          if (!r) {
            ++failures[t];
            continue;
          }
          const Drained got = Drain(**r, 1000 + round);
          // A close that reports an error counts as a failure too.
          if (got.err || got.data != plain[pick] || (*r)->Close()) ++failures[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // At most kThreads readers were open at once, so no more decoders than that can have reached the
  // pool.
  EXPECT_LE(deflate::Pool().Idle(), static_cast<size_t>(kThreads));
}

TEST(DeflateWriter, EndsCleanlyAndRefusesWritesAfterClose) {
  SinkWriter sink;
  Result<io::WriteCloserPtr> w = deflate::NewWriter(sink, {});
  ASSERT_TRUE(w);
  // Creating the writer sends no bytes. The stream is written only once data arrives or Close is
  // called.
  EXPECT_TRUE(sink.data.empty()) << "nothing is written before data or Close";
  EXPECT_FALSE((*w)->Close());
  EXPECT_EQ(Decompress("deflate", sink.data).value(), "") << "an empty input is a valid empty stream";
  EXPECT_FALSE((*w)->Close());
  const std::string one = "x";
  EXPECT_EQ((*w)->Write(io::AsBytes(one)).err, io::ErrClosed);
  // Closing the writer leaves the sink open.
  EXPECT_EQ(sink.closes, 0);
}

TEST(DeflateWriter, TargetFailureSticks) {
  SinkWriter sink;
  // The sink takes 100 bytes and then fails. At level 0 the 200000 noise bytes must be sent during
  // Write, so the failure shows there.
  sink.limit = 100;
  Result<io::WriteCloserPtr> w = deflate::NewWriter(sink, Params().Set("level", 0));
  ASSERT_TRUE(w);
  const std::string data = NoiseData(200000);
  const io::IoResult put = (*w)->Write(io::AsBytes(data));
  EXPECT_EQ(put.err, ErrSink);
  // The sink's error sticks: every later Write and the Close return it.
  EXPECT_EQ((*w)->Write(io::AsBytes(data)).err, ErrSink);
  EXPECT_EQ((*w)->Close(), ErrSink);
}

// Encoders are kept after a clean Close and reset for the next member: what
// a used one makes must be byte for byte what a new one makes, whatever it
// compressed before (a long text, noise, or a member that failed midway).
TEST(DeflateWriter, ReusedEncodersMakeTheSameBytesAsNewOnes) {
  const std::string before[] = {SampleData(300000, 9), NoiseData(70000, 3), std::string()};
  // The 90000-byte member is compressed with writes of 7000 bytes, and the result is compared with
  // zlib's one-shot output at the same level.
  const std::string member = SampleData(90000, 11);
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    const Params p = Params().Set("level", level);
    const std::string want = ZlibRawDeflate(member, level);
    for (const std::string& earlier : before) {
      // A clean compression first, so that a used encoder may be kept for the next member.
      ASSERT_TRUE(Compress("deflate", earlier, p));
      SinkWriter broken;  // a member whose target fails gives its encoder up
      broken.limit = 10;
      Result<io::WriteCloserPtr> w = deflate::NewWriter(broken, p);
      ASSERT_TRUE(w);
      (void)(*w)->Write(io::AsBytes(NoiseData(200000, 5)));
      (void)(*w)->Close();
      Result<std::string> again = Compress("deflate", member, p, 7000);
      ASSERT_TRUE(again) << again.error().Message();
      EXPECT_TRUE(*again == want);
    }
  }
}

}  // namespace
}  // namespace qv::archive::codec

// zstd: speeds, frames as written, determinism over thread counts, and the
// reader's window limit.
#include "archive/codec/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "support/codec_test_util.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;
using zstd::Speed;

// Levels map to speeds in bands: 1 is fastest, 5 to 7 better, and 8 or more best. No level, zero,
// negatives and 2 to 4 give the default, and so does a level given as the string "1", which is not
// read as a number.
TEST(Zstd, SpeedFromLevel) {
  struct Case {
    Params params;
    Speed want;
  } const cases[] = {
      {{}, Speed::kDefault},
      {Params().Set("level", 0), Speed::kDefault},
      {Params().Set("level", -4), Speed::kDefault},
      {Params().Set("level", 1), Speed::kFastest},
      {Params().Set("level", 2), Speed::kDefault},
      {Params().Set("level", 3), Speed::kDefault},
      {Params().Set("level", 4), Speed::kDefault},
      {Params().Set("level", 5), Speed::kBetter},
      {Params().Set("level", 7), Speed::kBetter},
      {Params().Set("level", 8), Speed::kBest},
      {Params().Set("level", 20), Speed::kBest},
      {Params().Set("level", std::string("1")), Speed::kDefault},
  };
  // Streaming i into each failure names the case that broke.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(zstd::SpeedOf(cases[i].params), cases[i].want) << i;
  // Fastest is the quickest and best the strongest setting.
  EXPECT_LT(zstd::LibraryLevel(Speed::kFastest), zstd::LibraryLevel(Speed::kDefault));
  EXPECT_LT(zstd::LibraryLevel(Speed::kDefault), zstd::LibraryLevel(Speed::kBetter));
  EXPECT_LT(zstd::LibraryLevel(Speed::kBetter), zstd::LibraryLevel(Speed::kBest));
}

// The window size a frame header declares (0 when it has no window byte).
uint64_t DeclaredWindow(const std::string& frame) {
  // Byte 4 follows the four magic bytes and is the frame header descriptor; at() throws instead of
  // reading past a frame that is too short.
  const uint8_t fhd = static_cast<uint8_t>(frame.at(4));
  if (fhd & 0x20) return 0;  // single segment
  const uint8_t wd = static_cast<uint8_t>(frame.at(5));
  // The window byte holds an exponent in its top five bits and a mantissa in its low three: the
  // base is 2^(10+exponent), plus an eighth of the base per mantissa step. For 0x99 the exponent
  // is 19 and the mantissa 1, so 512 MiB + 64 MiB = 576 MiB.
  const uint64_t base = uint64_t{1} << (10 + (wd >> 3));
  return base + (base / 8) * (wd & 7);
}

// Level 1 must declare a 4 MiB window and the other levels 8 MiB. Every frame must set the
// checksum flag and decode back to the 2 MiB input, which is written on two threads in 100000-byte
// writes.
TEST(ZstdWriter, FramesCarryAChecksumAndTheWindowOfTheirSpeed) {
  const std::string data = SampleData(2 * 1024 * 1024);
  struct Case {
    int level;
    uint64_t window;
  } const cases[] = {{1, 4u << 20}, {3, 8u << 20}, {6, 8u << 20}, {9, 8u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Result<std::string> out = Compress("zstd", data, Params().Set("level", c.level).Set("threads", 2), 100000);
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_GE(out->size(), 6u);
    // The zstd frame magic number 0xFD2FB528, stored little-endian.
    EXPECT_EQ(out->substr(0, 4), Bytes({0x28, 0xB5, 0x2F, 0xFD}));
    // Bit 0x04 of the descriptor is the content checksum flag.
    EXPECT_TRUE(static_cast<uint8_t>((*out)[4]) & 0x04) << "content checksum flag";
    EXPECT_EQ(DeclaredWindow(*out), c.window);
    EXPECT_EQ(Decompress("zstd", *out).value(), data);
  }
}

// The reference uses one thread and 65536-byte writes. Two threads, four given as an int64, no
// setting, zero and a negative count, each written 100000 bytes at a time, must give the same
// bytes.
TEST(ZstdWriter, OutputDoesNotDependOnTheThreadCount) {
  const std::string data = SampleData(3 * 1024 * 1024 + 12345);
  const std::string one = Compress("zstd", data, Params().Set("threads", 1), 65536).value();
  for (const Params& p : {Params().Set("threads", 2), Params().Set("threads", int64_t{4}), Params(),
                          Params().Set("threads", 0), Params().Set("threads", -3)}) {
    EXPECT_EQ(Compress("zstd", data, p, 100000).value(), one);
  }
}

// An input long enough to be cut into more than one job: the jobs'
// boundaries and overlaps must not move with the number of workers.
TEST(ZstdWriter, ManyJobsGiveTheSameBytesOnAnyThreadCount) {
  // The reference is written on one thread in 256 KiB writes. Four threads fed 100000 bytes at a
  // time must match it, and it must decode back.
  const std::string data = SampleData(12 * 1024 * 1024 + 777);
  const std::string one = Compress("zstd", data, Params().Set("threads", 1), 256 * 1024).value();
  EXPECT_EQ(Compress("zstd", data, Params().Set("threads", 4), 100000).value(), one);
  EXPECT_EQ(Decompress("zstd", one).value(), data);
}

// Small streams are compressed in one call at Close, longer ones streamed:
// around that edge too, neither the thread count nor how the writes are cut
// may change the bytes.
TEST(ZstdWriter, SmallAndEdgeSizedStreamsGiveTheSameBytesHoweverWritten) {
  // The last two sizes sit either side of 256 KiB.
  for (size_t size : {size_t{0}, size_t{1000}, size_t{256 * 1024}, size_t{256 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    const std::string data = SampleData(size);
    // A 1 MiB write hands each of these inputs over in a single write.
    const std::string one = Compress("zstd", data, Params().Set("threads", 1), 1 << 20).value();
    for (int threads : {1, 8}) {
      // Seven-byte writes cut the input at arbitrary points, and 65536-byte writes cut it in large
      // blocks.
      for (size_t chunk : {size_t{7}, size_t{65536}}) {
        EXPECT_EQ(Compress("zstd", data, Params().Set("threads", threads), chunk).value(), one)
            << threads << " threads, writes of " << chunk;
      }
    }
    EXPECT_EQ(Decompress("zstd", one).value(), data);
  }
}

TEST(ZstdWriter, SpeedsGiveDifferentStreams) {
  const std::string data = SampleData(1024 * 1024);
  const std::string fastest = Compress("zstd", data, Params().Set("level", 1)).value();
  const std::string def = Compress("zstd", data, Params().Set("level", 3)).value();
  const std::string best = Compress("zstd", data, Params().Set("level", 9)).value();
  EXPECT_NE(fastest, def);
  EXPECT_NE(def, best);
  // Only the direction is checked: on this data the strongest level must not be larger than the
  // fastest.
  EXPECT_LE(best.size(), fastest.size());
}

// An unused writer closes into one empty frame. A second Close still reports no error, and a Write
// after Close returns io::ErrClosed.
TEST(ZstdWriter, EndOfLife) {
  SinkWriter sink;
  Result<io::WriteCloserPtr> w = zstd::NewWriter(sink, Params().Set("threads", 1));
  ASSERT_TRUE(w);
  EXPECT_FALSE((*w)->Close());
  EXPECT_EQ(Decompress("zstd", sink.data).value(), "") << "an empty input is one valid frame";
  EXPECT_FALSE((*w)->Close());
  EXPECT_EQ((*w)->Write(io::AsBytes(std::string_view("x"))).err, io::ErrClosed);

  SinkWriter failing;
  failing.limit = 10;
  Result<io::WriteCloserPtr> w2 = zstd::NewWriter(failing, Params().Set("threads", 2));
  ASSERT_TRUE(w2);
  const std::string data = NoiseData(3 * 1024 * 1024);
  const io::IoResult put = (*w2)->Write(io::AsBytes(data));
  const Error closed = (*w2)->Close();
  // The failure of a sink whose limit is 10 must come out of Close as ErrSink.
  EXPECT_EQ(closed, ErrSink) << closed.Message();
  // Whether Write already sees the failure depends on when output is flushed, so it is checked
  // only if it failed.
  if (put.err) {
    EXPECT_EQ(put.err, ErrSink);
  }
}

// A frame whose header declares the given window byte; the data is small,
// so only the declaration differs.
// data must be longer than the writer holds back for one-call compression,
// so that the frame is streamed and carries a window byte.
std::string FrameWithWindowByte(uint8_t wd, const std::string& data) {
  std::string f = Compress("zstd", data, Params().Set("threads", 1)).value();
  // A single-segment frame has no window byte, so overwriting byte 5 would hit something else.
  EXPECT_EQ(static_cast<uint8_t>(f[4]) & 0x20, 0);
  // Only the header changes, and the content checksum covers the decompressed data, so only the
  // declared window differs.
  f[5] = static_cast<char>(wd);
  return f;
}

// DeclaredWindow must decode each byte as listed before the reader is tried. 0x98 has exponent 19
// and mantissa 0, which is exactly 1 << 29; 0xA0 has exponent 20, which is 1 GiB.
TEST(ZstdReader, WindowLimitIs512MiB) {
  const std::string data = SampleData(300000);
  struct Case {
    uint8_t wd;
    uint64_t window;
    bool ok;
  } const cases[] = {
      {0x88, 128u << 20, true},   // the library's own default limit, passed
      {0x98, 512u << 20, true},   // exactly the limit
      {0x99, 576u << 20, false},  // 512 MiB + 1/8
      {0xA0, 1u << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    const std::string frame = FrameWithWindowByte(c.wd, data);
    ASSERT_EQ(DeclaredWindow(frame), c.window);
    Result<std::string> back = Decompress("zstd", frame);
    EXPECT_EQ(static_cast<bool>(back), c.ok) << (back ? "" : back.error().Message());
    if (c.ok) {
      EXPECT_EQ(*back, data);
    }
  }
}

// A skippable frame is its magic, a little-endian 32-bit length and that many payload bytes. The
// reader must pass over it and over the empty frame, and join the two real frames' output.
TEST(ZstdReader, ConcatenatedAndSkippableFrames) {
  const std::string a = SampleData(200000, 1), b = SampleData(1000, 2);
  std::string skippable = Bytes({0x50, 0x2A, 0x4D, 0x18});
  PutLe32(skippable, 5);
  skippable += "12345";
  const std::string bytes = Compress("zstd", a).value() + skippable + Compress("zstd", "").value() +
                            Compress("zstd", b, Params().Set("level", 1)).value();
  // The pieces are 1 byte, 1000 bytes and SIZE_MAX, so frame boundaries fall inside a piece or
  // arrive all at once.
  for (size_t piece : {size_t{1}, size_t{1000}, SIZE_MAX}) {
    EXPECT_EQ(Decompress("zstd", bytes, Params().Set("threads", 0), piece, 777).value(), a + b);
  }
}

// Making the reader must read nothing, as Served() shows, so every fault, even an empty source,
// appears only when the stream is drained.
TEST(ZstdReader, BadStreamsFailAtTheFirstRead) {
  const std::string good = Compress("zstd", SampleData(300000)).value();
  std::string bad_checksum = good;
  // With the checksum flag set, a frame ends in its checksum bytes, so flipping the last byte
  // breaks only the checksum.
  bad_checksum[bad_checksum.size() - 1] ^= 0x55;
  struct Case {
    const char* why;
    std::string bytes;
    Error want;  // empty: any error
  } const cases[] = {
      {"empty source", "", io::ErrUnexpectedEOF},
      {"not zstd", "hello, this is not a frame", {}},
      {"cut short", good.substr(0, good.size() / 2), io::ErrUnexpectedEOF},
      {"checksum mismatch", bad_checksum, {}},
      {"garbage after a frame", good + "xyzw", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PieceReader src(c.bytes);
    Result<io::ReadCloserPtr> r = zstd::NewReader(src, {});
    ASSERT_TRUE(r) << "the reader reads nothing when it is made";
    EXPECT_EQ(src.Served(), 0u);
    const Drained got = Drain(**r);
    ASSERT_TRUE(got.err);
    if (c.want) {
      EXPECT_EQ(got.err, c.want) << got.err.Message();
    } else {
      // rfind at position 0 is a prefix test: an error without a set value must at least start
      // with "zstd: ".
      EXPECT_EQ(got.err.Message().rfind("zstd: ", 0), 0u) << got.err.Message();
    }
  }
}

}  // namespace
}  // namespace qv::archive::codec

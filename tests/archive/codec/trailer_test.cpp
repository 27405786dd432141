// What may follow the last stream of a gzip, xz, zstd or LZ4 file: the zero
// padding each codec's own tool accepts ends the data as the end of the file
// does; any other byte is ErrTrailingBytes, given only after every decoded
// byte, so that a caller can keep the data.
#include <gtest/gtest.h>

#include "archive/codec/trailer.h"
#include "archive/errors.h"
#include "archive/input.h"
#include "support/codec_test_util.h"
#include "support/library_encoders.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

std::string Zeros(size_t n) { return std::string(n, '\0'); }

struct Stream {
  std::string data;     // decoded
  std::string encoded;  // one complete stream of it
};

Stream Make(const std::string& codec, const std::string& data) { return {data, EncodeFor(codec, data)}; }

TEST(StreamTrailers, PaddingEndsTheDataAndOtherBytesAreTrailing) {
  struct Case {
    std::string codec;
    const char* why;
    std::string after;  // what follows the first stream
    bool trailing;      // else a clean end
  };
  const std::string garbage = "garbage\n";
  const Case cases[] = {
      {"gzip", "nothing", "", false},
      {"gzip", "1 zero byte", Zeros(1), false},
      {"gzip", "100 zero bytes", Zeros(100), false},
      {"gzip", "4096 zero bytes", Zeros(4096), false},
      {"gzip", "garbage", garbage, true},
      {"gzip", "zeros, then garbage", Zeros(100) + garbage, true},
      {"gzip", "zeros, then garbage at the very end", Zeros(5000) + "x", true},
      {"xz", "4 zero bytes", Zeros(4), false},
      {"xz", "100 zero bytes", Zeros(100), false},
      {"xz", "4096 zero bytes", Zeros(4096), false},
      {"xz", "1 zero byte: not stream padding", Zeros(1), true},
      {"xz", "99 zero bytes: not stream padding", Zeros(99), true},
      {"xz", "garbage", garbage, true},
      {"xz", "padding, then garbage", Zeros(4) + garbage, true},
      {"zstd", "1 zero byte", Zeros(1), true},
      {"zstd", "4 zero bytes", Zeros(4), true},
      {"zstd", "100 zero bytes", Zeros(100), true},
      {"zstd", "garbage", garbage, true},
      {"lz4", "1 zero byte", Zeros(1), true},
      {"lz4", "4 zero bytes", Zeros(4), true},
      {"lz4", "garbage", garbage, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + ": " + c.why);
    const Stream s = Make(c.codec, SampleData(70000));
    for (size_t piece : {size_t{1}, size_t{4093}, SIZE_MAX}) {
      PieceReader src(s.encoded + c.after, piece);
      Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(c.codec, src, {});
      ASSERT_TRUE(r) << r.error().Message();
      const Drained got = Drain(**r, 1000);
      EXPECT_TRUE(got.data == s.data) << "every decoded byte comes before the end or the error";
      if (!c.trailing) {
        EXPECT_FALSE(got.err) << got.err.Message();
        continue;
      }
      EXPECT_TRUE(Is(got.err, ErrTrailingBytes)) << got.err.Message();
      EXPECT_TRUE(Is(got.err, ErrCorrupt));
      EXPECT_NE(got.err.Message().find("오프셋 " + std::to_string(s.encoded.size())), std::string::npos)
          << got.err.Message();
      char one;
      EXPECT_EQ((*r)->Read(std::as_writable_bytes(std::span(&one, 1))).err, got.err) << "the error sticks";
    }
  }
}

// A next stream cut inside its signature is a cut stream, not bytes after
// the data: the decoded bytes still come first, then io::ErrUnexpectedEOF. A
// prefix that is not the signature's stays trailing.
TEST(StreamTrailers, ANextStreamCutInsideItsSignatureIsCut) {
  struct Case {
    std::string codec;
    std::string after;
    bool cut;  // else trailing
  };
  const Case cases[] = {
      {"gzip", "\x1F", true},
      {"gzip", "\x1E", false},
      {"xz", "\xFD", true},
      {"xz", std::string("\xFD" "7zXZ", 5), true},
      {"xz", std::string("\xFD" "7zX!", 5), false},
      {"zstd", "\x28", true},
      {"zstd", "\x28\xB5\x2F", true},
      {"zstd", "\x5A\x2A", true},  // a skippable frame's magic
      {"zstd", std::string("\x28\xB5\x00", 3), false},
      {"lz4", "\x04\x22\x4D", true},
      {"lz4", "\x02\x21", true},  // a legacy frame's magic
      {"lz4", "\x5F\x2A", true},  // a skippable frame's magic
      {"lz4", std::string("\x04\x00", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + ": " + std::to_string(c.after.size()) + " bytes after");
    const Stream s = Make(c.codec, SampleData(20000));
    PieceReader src(s.encoded + c.after, 997);
    Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(c.codec, src, {});
    ASSERT_TRUE(r) << r.error().Message();
    const Drained got = Drain(**r, 1000);
    EXPECT_TRUE(got.data == s.data);
    if (c.cut) {
      EXPECT_EQ(got.err, io::ErrUnexpectedEOF) << got.err.Message();
    } else {
      EXPECT_TRUE(Is(got.err, ErrTrailingBytes)) << got.err.Message();
    }
  }
}

// How far a decoder's checks have passed: nothing before the first unit's
// end, then the end of the last unit that checked out, never a byte of a
// unit whose check failed or never came. xz and bzip2 check each block
// before the stream's own end (xz's index and footer, bzip2's end marker
// and combined CRC), so a stream cut in that end keeps its block.
TEST(StreamTrailers, CheckedExtentStopsAtTheLastUnitThatPassed) {
  for (const std::string codec : {"gzip", "xz", "zstd", "bzip2", "lz4"}) {
    SCOPED_TRACE(codec);
    const bool block_checks = codec == "xz" || codec == "bzip2";
    const Stream a{SampleData(30000, 1), EncodeFor(codec, SampleData(30000, 1))};
    const Stream b{SampleData(5000, 2), EncodeFor(codec, SampleData(5000, 2))};
    struct Case {
      const char* why;
      std::string bytes;
      int64_t checked;
      bool fails;
    };
    std::string flipped = a.encoded + b.encoded;
    flipped[a.encoded.size() + b.encoded.size() / 2] ^= 0x10;
    const Case cases[] = {
        {"both whole", a.encoded + b.encoded, 35000, false},
        {"the second cut", a.encoded + b.encoded.substr(0, b.encoded.size() - 3), block_checks ? 35000 : 30000, true},
        {"the second damaged", flipped, 30000, true},
        {"the first cut", a.encoded.substr(0, a.encoded.size() - 2), block_checks ? 30000 : 0, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      PieceReader src(c.bytes, 1000);
      Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(codec, src, {});
      ASSERT_TRUE(r) << r.error().Message();
      const auto* ext = dynamic_cast<const CheckedExtent*>(r->get());
      ASSERT_NE(ext, nullptr);
      const Drained got = Drain(**r, 777);
      EXPECT_EQ(static_cast<bool>(got.err), c.fails) << got.err.Message();
      EXPECT_EQ(ext->Checked(), c.checked);
    }
  }
}

// Padding and trailing bytes after the last of several streams: the streams
// before are data as ever, and what follows the last is judged as after one.
TEST(StreamTrailers, AfterSeveralStreams) {
  struct Case {
    std::string codec;
    const char* why;
    std::string between;
    std::string after;
    bool whole;     // both streams are data
    bool trailing;  // else a clean end
  };
  const Case cases[] = {
      {"gzip", "back to back, padded", "", Zeros(16), true, false},
      {"gzip", "a member after zero bytes is not read", Zeros(100), "", false, true},
      {"xz", "padding between and after", Zeros(8), Zeros(12), true, false},
      {"xz", "garbage after the second", Zeros(4), "garbage!", true, true},
      {"zstd", "back to back, then zeros", "", Zeros(4), true, true},
      {"lz4", "back to back, then garbage", "", "garbage!", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + ": " + c.why);
    const Stream a = Make(c.codec, SampleData(30000, 1)), b = Make(c.codec, SampleData(5000, 2));
    const std::string bytes = a.encoded + c.between + b.encoded + c.after;
    PieceReader src(bytes, 1000);
    Result<io::ReadCloserPtr> r = Codecs().NewCodecReader(c.codec, src, {});
    ASSERT_TRUE(r) << r.error().Message();
    const Drained got = Drain(**r, 777);
    EXPECT_TRUE(got.data == (c.whole ? a.data + b.data : a.data));
    EXPECT_EQ(Is(got.err, ErrTrailingBytes), c.trailing) << got.err.Message();
    if (!c.trailing) {
      EXPECT_FALSE(got.err) << got.err.Message();
    }
  }
}

}  // namespace
}  // namespace qv::archive::codec

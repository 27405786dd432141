// The decode-only formats: multi-stream and multi-frame inputs, headers that
// fail at once, the xz memory limit, and the LZMA property rules.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/codec/lzma.h"
#include "archive/codec/read_only.h"
#include "archive/codec/trailer.h"
#include "archive/errors.h"
#include "archive/input.h"
#include "support/codec_test_util.h"
#include "support/library_encoders.h"

namespace qv::archive::codec {
namespace {

using namespace codectest;

// The middle stream is empty and must add nothing. The input is served in pieces of 1 byte, of 777
// bytes and all at once.
TEST(Bzip2Reader, ConcatenatedStreamsAndWhatFollowsThem) {
  const std::string a = SampleData(150000, 1), b = SampleData(20000, 2);
  const std::string two = Bzip2Encode(a) + Bzip2Encode("") + Bzip2Encode(b);
  for (size_t piece : {size_t{1}, size_t{777}, SIZE_MAX}) {
    EXPECT_EQ(Decompress("bzip2", two, {}, piece, 5000).value(), a + b);
  }
  // Bytes after the last stream that are not a bzip2 stream fail the whole decode, with a message
  // that starts with "bzip2: "; rfind at position 0 tests that prefix.
  Result<std::string> garbage = Decompress("bzip2", Bzip2Encode(a) + "not bzip2");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().Message().rfind("bzip2: ", 0), 0u) << garbage.error().Message();
}

TEST(Lz4Reader, FramesInARowWithSkippableFrames) {
  const std::string a = SampleData(300000, 1), b = NoiseData(5000);
  // Builds a skippable frame: the four bytes the test treats as the magic, a little-endian length
  // of 3, then three payload bytes that must be skipped, not output.
  std::string skippable = Bytes({0x5A, 0x2A, 0x4D, 0x18});
  PutLe32(skippable, 3);
  skippable += "abc";
  // An empty frame sits between the two data frames, so the output must be exactly a + b.
  const std::string bytes = Lz4Frame(a) + skippable + Lz4Frame("") + Lz4Frame(b);
  for (size_t piece : {size_t{1}, size_t{4096}, SIZE_MAX}) {
    EXPECT_EQ(Decompress("lz4", bytes, {}, piece, 3333).value(), a + b);
  }
}

// Legacy frames (lz4 -l, as kernels and initramfs tools write them) alone,
// catted, and beside current and skippable frames: each ends where the next
// frame's magic or the input's end is, and that clean end confirms it.
TEST(Lz4Reader, LegacyFramesAloneAndBesideOthers) {
  const std::string a = SampleData(300000, 1), b = NoiseData(5000);
  // A second skippable frame, this one with a 2-byte payload.
  std::string skippable = Bytes({0x50, 0x2A, 0x4D, 0x18});
  PutLe32(skippable, 2);
  skippable += "zz";
  struct Case {
    const char* why;
    std::string bytes;
    std::string data;
  };
  // Each case pairs the input bytes with the data it must decode to; every case ends cleanly, so
  // all of the data must be counted as checked.
  const Case cases[] = {
      {"one block", Lz4Legacy(a), a},
      {"blocks of 64 KiB", Lz4Legacy(a, 64 * 1024), a},
      {"the magic alone", Lz4Legacy(""), ""},
      {"two catted", Lz4Legacy(a, 100000) + Lz4Legacy(b), a + b},
      {"then a current frame", Lz4Legacy(a) + Lz4Frame(b), a + b},
      {"after a current frame", Lz4Frame(a) + Lz4Legacy(b, 1000), a + b},
      {"a skippable frame between two", Lz4Legacy(a) + skippable + Lz4Legacy(b), a + b},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}, SIZE_MAX}) {
      SCOPED_TRACE(::testing::Message() << c.why << ", input in pieces of " << piece);
      PieceReader src(c.bytes, piece);
      Result<io::ReadCloserPtr> r = lz4::NewReader(src, {});
      ASSERT_TRUE(r);
      const Drained got = Drain(**r, 3333);
      EXPECT_FALSE(got.err) << got.err.Message();
      EXPECT_TRUE(got.data == c.data);
      // Checked reports how many decoded bytes are confirmed; a legacy frame is confirmed only by
      // a clean end, so here that is every byte.
      EXPECT_EQ(dynamic_cast<const CheckedExtent&>(**r).Checked(), static_cast<int64_t>(c.data.size()));
    }
  }
}

// A legacy frame has no checksum: nothing of it is confirmed unless it ends
// cleanly, and a word where a block's size belongs that is neither a size
// nor a next frame's magic is damage (it cannot be told from a size gone
// wrong), never bytes after the data.
TEST(Lz4Reader, DamagedLegacyFramesConfirmNothingOfThemselves) {
  const std::string a = SampleData(300000, 1), b = NoiseData(5000);
  // The first frame is split into 64 KiB blocks so that a cut can fall inside one of several
  // blocks.
  const std::string frames = Lz4Legacy(a, 64 * 1024) + Lz4Legacy(b);
  // One block of 4 bytes: a literal, then a match reaching before the data.
  const std::string bad_block = Bytes({0x02, 0x21, 0x4C, 0x18, 0x04, 0, 0, 0, 0x10, 'a', 0x05, 0x00});
  // The expected confirmed counts: 0 when the first frame never ends cleanly, and 300000, the size
  // of a, when only the second frame is damaged.
  const int64_t none = 0, first = static_cast<int64_t>(a.size());
  struct Case {
    const char* why;
    std::string bytes;
    int64_t checked;
    // An empty text means the stream was cut, which must give exactly ErrUnexpectedEOF.
    const char* text;  // how the error begins; empty for a cut stream
  };
  const Case cases[] = {
      {"the first cut inside a block", frames.substr(0, 1000), none, ""},
      {"the second cut inside its block", frames.substr(0, frames.size() - 10), first, ""},
      {"cut inside a block's size", Lz4Legacy(a) + "\x10\x00", none, ""},
      {"a block that does not decode", Lz4Legacy(a) + bad_block, first,
       "lz4: 손상된 데이터: 레거시 프레임의 "},
      {"garbage where a size belongs", Lz4Legacy(a) + "garbage!", none, "lz4: 레거시 프레임의 "},
      {"zero bytes after it: a block of size 0", Lz4Legacy(a) + std::string(4, '\0'), none,
       "lz4: 손상된 데이터: 레거시 프레임의 "},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(::testing::Message() << c.why << ", input in pieces of " << piece);
      PieceReader src(c.bytes, piece);
      Result<io::ReadCloserPtr> r = lz4::NewReader(src, {});
      ASSERT_TRUE(r);
      const Drained got = Drain(**r, 4096);
      if (*c.text == '\0') {
        EXPECT_EQ(got.err, io::ErrUnexpectedEOF) << got.err.Message();
      } else {
        EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
        // Garbage after a legacy frame must count as damage and never as trailing bytes, since it
        // cannot be told from a size gone wrong.
        EXPECT_FALSE(Is(got.err, ErrTrailingBytes)) << got.err.Message();
        EXPECT_TRUE(got.err.Message().starts_with(c.text)) << got.err.Message();
      }
      // After any damage, only frames that ended cleanly before it count as checked.
      EXPECT_EQ(dynamic_cast<const CheckedExtent&>(**r).Checked(), c.checked);
      // Whatever came out before the failure must be a prefix of the true data.
      EXPECT_TRUE((a + b).starts_with(got.data)) << "what decoded comes out, and nothing else";
    }
  }
}

// What the frame decoder finds wrong reads as words, never as the
// library's error names.
TEST(Lz4Reader, FrameErrorsAreToldInWords) {
  struct Case {
    const char* why;
    // Despite the note on this field, the code marks "from the end" with SIZE_MAX, which selects
    // the last byte.
    size_t at;  // from the start; from the end when negative
    int mask;
    const char* text;
  };
  // Each case flips the masked bits of one byte in the frame and names the start of the message
  // that must result.
  const Case cases[] = {
      {"the magic", 0, 0x01, "lz4: LZ4 프레임이 아니다"},
      {"the version", 4, 0xC0, "lz4: 프레임 헤더의 버전이 1이 아니다"},
      {"a reserved bit", 4, 0x02, "lz4: 프레임 헤더에 예약된 비트가 있다"},
      {"the block size code", 5, 0x70, "lz4: 블록 최대 크기가"},
      {"the header checksum", 6, 0x01, "lz4: 프레임 헤더의 체크섬이 맞지 않는다"},
      {"the content checksum", SIZE_MAX, 0x01, "lz4: 내용 체크섬이 맞지 않는다"},
  };
  const std::string frame = Lz4Frame(SampleData(100000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string bad = frame;
    // SIZE_MAX selects the final byte of the frame, where the content checksum case makes its
    // change.
    const size_t at = c.at == SIZE_MAX ? bad.size() - 1 : c.at;
    bad[at] = static_cast<char>(bad[at] ^ c.mask);
    Result<std::string> back = Decompress("lz4", bad);
    ASSERT_FALSE(back);
    EXPECT_TRUE(Is(back.error(), ErrCorrupt)) << back.error().Message();
    EXPECT_TRUE(back.error().Message().starts_with(c.text)) << back.error().Message();
    // The message must not leak the library's own error names, which contain "ERROR_".
    EXPECT_EQ(back.error().Message().find("ERROR_"), std::string::npos) << back.error().Message();
  }
}

// Making the reader reads nothing, so 64 bytes of 0xFF are accepted at that point. The first drain
// must then fail as a format error with the "brotli: " prefix, not as a cut stream.
TEST(BrotliReader, BadStreamFailsAtTheFirstRead) {
  PieceReader src(std::string(64, '\xFF'));
  Result<io::ReadCloserPtr> r = brotli::NewReader(src, {});
  ASSERT_TRUE(r);
  const Drained got = Drain(**r);
  ASSERT_TRUE(got.err);
  EXPECT_NE(got.err, io::ErrUnexpectedEOF);
  EXPECT_EQ(got.err.Message().rfind("brotli: ", 0), 0u) << got.err.Message();
}

TEST(XzReader, EveryCheckType) {
  const std::string data = SampleData(250000);
  // All four xz check types must decode the same data.
  for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
    SCOPED_TRACE(static_cast<int>(check));
    EXPECT_EQ(Decompress("xz", XzEncode(data, check)).value(), data);
  }
}

// Zero padding between or after xz streams is accepted only in multiples of 4. Both the 3-byte
// padding and trailing garbage fail the whole decode.
TEST(XzReader, ConcatenatedStreamsWithPadding) {
  const std::string a = SampleData(100000, 1), b = SampleData(3000, 2);
  const std::string xa = XzEncode(a, LZMA_CHECK_CRC32), xb = XzEncode(b, LZMA_CHECK_SHA256);
  struct Case {
    const char* why;
    std::string bytes;
    bool ok;
  } const cases[] = {
      {"back to back", xa + xb, true},
      {"4 zero bytes between", xa + std::string(4, '\0') + xb, true},
      {"8 zero bytes after", xa + xb + std::string(8, '\0'), true},
      {"3 zero bytes: not a multiple of 4", xa + std::string(3, '\0') + xb, false},
      {"garbage after", xa + "garbage!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Input arrives in pieces of 1000 bytes.
    Result<std::string> back = Decompress("xz", c.bytes, {}, 1000, 4096);
    EXPECT_EQ(static_cast<bool>(back), c.ok) << (back ? "" : back.error().Message());
    if (c.ok) {
      EXPECT_EQ(*back, a + b);
    }
  }
}

TEST(XzReader, StreamHeaderIsCheckedWhenTheReaderIsMade) {
  std::string bad_flags = XzEncode("abc");
  bad_flags[7] = 0x7F;  // stream flags: unknown check ID and reserved bits
  struct Case {
    const char* why;
    std::string bytes;
    Error want;  // empty: a format error of the decoder
  } const cases[] = {
      {"empty source", "", io::ErrUnexpectedEOF},
      {"short header", std::string("\xFD" "7zXZ\0\0", 7), io::ErrUnexpectedEOF},
      {"not xz", "this is not an xz stream at all", {}},
      {"one wrong byte", "\xFD" "7zXY", {}},
      {"bad stream flags", bad_flags, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Pieces of 5 bytes make the 12-byte stream header span several reads.
    PieceReader src(c.bytes, 5);
    Result<io::ReadCloserPtr> r = xz::NewReader(src, {});
    ASSERT_FALSE(r);
    // Input that is empty or cut inside the header must fail with exactly ErrUnexpectedEOF. Any
    // other bad header must fail with a message that starts with "xz: ".
    if (c.want) {
      EXPECT_EQ(r.error(), c.want) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message().rfind("xz: ", 0), 0u) << r.error().Message();
    }
  }
}

TEST(XzReader, MemoryLimit) {
  const std::string data = SampleData(50000);
  const std::string xz = XzEncode(data);
  // LZMA2 dictionary bytes: 32 is 256 MiB, 33 is 384 MiB, 40 is 4 GiB - 1.
  EXPECT_EQ(Decompress("xz", WithXzDictByte(xz, 32)).value(), data) << "a 256 MiB dictionary fits";
  for (uint8_t dict : {33, 40}) {
    SCOPED_TRACE(dict);
    Result<std::string> back = Decompress("xz", WithXzDictByte(xz, dict));
    ASSERT_FALSE(back);
    // An oversized dictionary is refused as not supported rather than as corrupt, and its message
    // must contain the expected limit fragment.
    EXPECT_TRUE(Is(back.error(), ErrNotSupported)) << back.error().Message();
    EXPECT_NE(back.error().Message().find("상한은 272 MB"), std::string::npos) << back.error().Message();
  }
  Result<std::string> back = Decompress("xz", WithXzDictByte(xz, 33));
  ASSERT_FALSE(back);
  // For byte 33 the message must also contain the fragment with that dictionary's memory figure.
  EXPECT_NE(back.error().Message().find("메모리 384 MB"), std::string::npos) << back.error().Message();
}

// Wraps the five property bytes as a uint8_t vector under "props", the form that PropsOf accepts.
Params PropsParam(const lzma::Props& p) { return Params().Set("props", std::vector<uint8_t>(p.begin(), p.end())); }

TEST(LzmaProps, Table) {
  struct Case {
    const char* why;
    Params params;
    std::optional<lzma::Props> want;
    std::string err;  // message when it fails
  } const cases[] = {
      {"no params", {}, std::nullopt, ""},
      {"absent", Params().Set("raw_size", 5), std::nullopt, ""},
      {"five bytes", Params().Set("props", std::vector<uint8_t>{0x5D, 1, 2, 3, 4}), lzma::Props{0x5D, 1, 2, 3, 4}, ""},
      {"five std::byte", Params().Set("props", std::vector<std::byte>(5, std::byte{7})), lzma::Props{7, 7, 7, 7, 7},
       ""},
      {"four bytes", Params().Set("props", std::vector<uint8_t>{0x5D, 0, 0, 1}), std::nullopt,
       "lzma: 속성이 5바이트가 아니다 (4바이트를 받았다)"},
      {"empty list", Params().Set("props", std::vector<uint8_t>{}), std::nullopt,
       "lzma: 속성이 5바이트가 아니다 (0바이트를 받았다)"},
      {"text", Params().Set("props", std::string("\x5D\0\0\0\1", 5)), std::nullopt, "lzma: 속성이 5바이트가 아니다"},
      {"a number", Params().Set("props", 5), std::nullopt, "lzma: 속성이 5바이트가 아니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<std::optional<lzma::Props>> got = lzma::PropsOf(c.params);
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
      EXPECT_TRUE(Is(got.error(), lzma::ErrProps));
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Text fails with the value itself, not a wrapping of it.
  EXPECT_EQ(lzma::PropsOf(Params().Set("props", std::string("abcde"))).error(), lzma::ErrProps);
}

TEST(LzmaProps, ReaderRefusesBadPropsBeforeReading) {
  PieceReader src(LzmaAlone("abc"));
  Result<io::ReadCloserPtr> r = lzma::NewReader(src, Params().Set("props", std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "lzma: 속성이 5바이트가 아니다 (4바이트를 받았다)");
  // Served() of 0 proves that the bad props were refused before a single byte of the source was
  // read.
  EXPECT_EQ(src.Served(), 0u);
}

TEST(LzmaHeader, ClassicHeaderFromPropsAndSize) {
  const lzma::Props props{0x5D, 0x00, 0x00, 0x80, 0x00};
  struct Case {
    int64_t raw_size;
    std::string size_bytes;
  } const cases[] = {
      {-1, std::string(8, '\xFF')},
      {-5, std::string(8, '\xFF')},
      {0, std::string(8, '\0')},
      {1000, Bytes({0xE8, 0x03, 0, 0, 0, 0, 0, 0})},
      {0x0102030405060708, Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
  };
  for (const Case& c : cases) {
    const std::array<uint8_t, 13> h = lzma::ClassicHeader(props, c.raw_size);
    EXPECT_EQ(std::string(h.begin(), h.end()), Bytes({0x5D, 0, 0, 0x80, 0}) + c.size_bytes) << c.raw_size;
  }
}

TEST(LzmaReader, TheThreeWaysIn) {
  const std::string data = SampleData(200000);
  const std::string alone = LzmaAlone(data);
  const RawLzma raw = LzmaRawKnownSize(data);
  // Copies the five property bytes from the front of the .lzma header, so the cases below can pass
  // them separately and skip the 13-byte header.
  lzma::Props alone_props;
  std::memcpy(alone_props.data(), alone.data(), 5);
  struct Case {
    const char* why;
    std::string bytes;
    Params params;
  } const cases[] = {
      {"own header in the source", alone, {}},
      {"props, no size, end marker", alone.substr(13), PropsParam(alone_props).Set("raw_size", int64_t{-1})},
      {"props, negative size, end marker", alone.substr(13), PropsParam(alone_props).Set("raw_size", -5)},
      {"props, size given, end marker too", alone.substr(13),
       PropsParam(alone_props).Set("raw_size", static_cast<int64_t>(data.size()))},
      {"props and size, no end marker", raw.data,
       PropsParam(raw.props).Set("raw_size", static_cast<int64_t>(data.size()))},
      {"size given, bytes after the data ignored", raw.data + "tail",
       PropsParam(raw.props).Set("raw_size", static_cast<int64_t>(data.size()))},
      {"size given as unsigned", raw.data, PropsParam(raw.props).Set("raw_size", static_cast<uint64_t>(data.size()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Result<std::string> back = Decompress("lzma", c.bytes, c.params, 999, 4096);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, data);
  }
  // Without the size the data needs its end marker.
  Result<std::string> unmarked = Decompress("lzma", raw.data, PropsParam(raw.props));
  EXPECT_FALSE(unmarked);
  // A size shorter than the data: that many bytes, then the data that does
  // not end where the size says is refused.
  PieceReader src(raw.data);
  Result<io::ReadCloserPtr> r = lzma::NewReader(src, PropsParam(raw.props).Set("raw_size", int64_t{1000}));
  ASSERT_TRUE(r);
  const Drained got = Drain(**r, 100);
  // The first 1000 bytes still come out before the error.
  EXPECT_EQ(got.data, data.substr(0, 1000));
  EXPECT_TRUE(got.err);
}

// Overwrites the four little-endian dictionary-size bytes that follow the properties byte in a
// .lzma header.
std::string WithDict(std::string alone, uint32_t dict) {
  for (int i = 0; i < 4; ++i) alone[1 + i] = static_cast<char>(dict >> (8 * i));
  return alone;
}

TEST(LzmaReader, DictionaryCap) {
  const std::string data = SampleData(20000);
  const std::string alone = LzmaAlone(data);
  // The message reports the requested dictionary in whole MiB, rounded down: 256 MiB plus one byte
  // shows as 256, and 0xFFFFFFFF shows as 4095.
  const std::string msg_tail = " MB 를 요구하는데 상한은 256 MB 다. 메모리 폭탄을 막기 위한 상한이며, 정상 아카이브라면 이 값에 걸리지 않는다";
  struct Case {
    const char* why;
    uint32_t dict;
    std::string err;  // empty: accepted
  } const cases[] = {
      {"exactly 256 MiB", 256u << 20, ""},
      {"one byte more", (256u << 20) + 1, "lzma: 사전 크기가 상한을 넘는다: 이 스트림은 사전 256" + msg_tail},
      {"512 MiB", 512u << 20, "lzma: 사전 크기가 상한을 넘는다: 이 스트림은 사전 512" + msg_tail},
      {"4 GiB - 1", 0xFFFFFFFFu, "lzma: 사전 크기가 상한을 넘는다: 이 스트림은 사전 4095" + msg_tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string in_source = WithDict(alone, c.dict);
    lzma::Props props;
    std::memcpy(props.data(), in_source.data(), 5);
    // The cap must hold in both cases: with the header in the source, and with the properties
    // given apart from the data.
    for (const auto& [bytes, params] : {std::pair{in_source, Params()}, std::pair{in_source.substr(13), PropsParam(props)}}) {
      PieceReader src(bytes);
      Result<io::ReadCloserPtr> r = lzma::NewReader(src, params);
      if (c.err.empty()) {
        ASSERT_TRUE(r) << r.error().Message();
        EXPECT_EQ(Drain(**r).data, data);
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.err);
      EXPECT_TRUE(Is(r.error(), lzma::ErrDictTooLarge));
    }
  }
}

TEST(LzmaReader, HeaderIsCheckedWhenTheReaderIsMade) {
  std::string bad_props = LzmaAlone("abc");
  bad_props[0] = static_cast<char>(225);  // lc/lp/pb out of range
  // A source that is empty or shorter than the header fails with exactly ErrUnexpectedEOF.
  for (const auto& [why, bytes] : {std::pair{"empty", std::string()}, std::pair{"short", std::string("\x5D\0\0", 3)}}) {
    PieceReader src(bytes);
    Result<io::ReadCloserPtr> r = lzma::NewReader(src, {});
    ASSERT_FALSE(r) << why;
    EXPECT_EQ(r.error(), io::ErrUnexpectedEOF) << why;
  }
  PieceReader src(bad_props);
  Result<io::ReadCloserPtr> r = lzma::NewReader(src, {});
  ASSERT_FALSE(r);
  // Property bytes out of range fail with a message that starts with "lzma: ".
  EXPECT_EQ(r.error().Message().rfind("lzma: ", 0), 0u) << r.error().Message();
}

}  // namespace
}  // namespace qv::archive::codec

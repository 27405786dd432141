// The branch-call filters and Delta against streams 7zz wrote with each
// filter over Copy, read whole and in small pieces; property and stream
// errors.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/format/sevenz/coders/branch_convert.h"
#include "archive/format/sevenz/coders/coder_fixtures.h"
#include "archive/format/sevenz/coders/coders.h"
#include "support/codec_test_util.h"

namespace qv::archive::sevenz::coders {
namespace {

using testing::Inputs;
using testing::Make7z;
using testing::ReadToEnd;
using testing::Source;
namespace codectest = archive::codec::codectest;

// The span borrows s's storage, so it is valid only while that string lives.
std::span<const std::byte> PropBytes(const std::string& s) { return io::AsBytes(s); }

// Delta has its own factory; every other id goes to the branch decoder, which also refuses ids it
// does not decode.
Result<io::ReadCloserPtr> NewFilter(uint64_t id, const std::string& props, io::ReadCloserPtr in) {
  if (id == kMethodDelta) return NewDeltaDecoder(PropBytes(props), std::move(in));
  return NewBranchDecoder(id, PropBytes(props), std::move(in));
}

// switches is the -mf argument given to 7zz, and id is the method the resulting folder must name.
struct FilterCase {
  const char* switches;
  uint64_t id;
};

const FilterCase kFilterCases[] = {
    {"-mf=BCJ", kMethodX86},       {"-mf=PPC", kMethodPowerPc}, {"-mf=ARM", kMethodArm},
    {"-mf=ARM64", kMethodArm64},   {"-mf=SPARC", kMethodSparc}, {"-mf=Delta:1", kMethodDelta},
    {"-mf=Delta:4", kMethodDelta}, {"-mf=Delta:7", kMethodDelta},
};

// How the decoded stream is read: the source's piece size and the reads'
// size. Odd sizes make instructions straddle every boundary.
struct Reading {
  size_t piece;
  size_t chunk;
};
// These are whole reads, 1-byte pieces read 7 at a time, 7-byte pieces read one at a time, and
// sizes just off 4 KiB in both directions.
const Reading kReadings[] = {{SIZE_MAX, 1 << 16}, {1, 7}, {7, 1}, {4093, 5001}};

TEST(FiltersTest, DecodeWhat7zzEncodedReadWholeAndInPieces) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  for (const FilterCase& fc : kFilterCases) {
    // Copy as the first method means the folder's single packed stream is the filter's output,
    // unchanged.
    const std::optional<testing::Layout> layout = Make7z(Inputs(), std::string("-m0=Copy ") + fc.switches);
    ASSERT_TRUE(layout);
    for (const testing::NamedInput& in : Inputs()) {
      SCOPED_TRACE(std::string(fc.switches) + " over " + in.name);
      const testing::Folder* folder = layout->BySize(in.data.size());
      ASSERT_NE(folder, nullptr);
      const testing::Coder* filter = nullptr;
      // Coders with id 0 are skipped as Copy, so filter ends as the last coder with another id.
      for (const testing::Coder& c : folder->coders) {
        if (c.id != 0) filter = &c;
      }
      ASSERT_NE(filter, nullptr);
      ASSERT_EQ(filter->id, fc.id);
      ASSERT_EQ(folder->pack_streams.size(), 1u);
      const std::string& packed = folder->pack_streams[0];
      // The filter is required to have changed the bytes only for noise and native_exe.
      if (in.name == "noise" || in.name == "native_exe") {
        EXPECT_NE(packed, in.data) << "the filter changed nothing, so this case shows nothing";
      }
      for (const Reading& how : kReadings) {
        Result<io::ReadCloserPtr> r = NewFilter(fc.id, filter->props, Source(packed, how.piece));
        ASSERT_TRUE(r) << r.error().Message();
        const testing::ReadOutcome got = ReadToEnd(**r, how.chunk);
        ASSERT_FALSE(got.err) << got.err.Message();
        ASSERT_TRUE(got.data == in.data) << "piece " << how.piece << ", chunk " << how.chunk;
        // Close after a complete read must return no error.
        EXPECT_FALSE((*r)->Close());
      }
    }
  }
}

// The x86 converter remembers recent opcodes across calls: converting in
// slices (each time re-offering the bytes it left) must equal converting at
// once, whatever the slice size.
TEST(FiltersTest, X86StateCarriesAcrossCalls) {
  // The input is noise overlaid every 13 bytes with an opcode and a near target.
  const std::string code = [] {
    std::string s = codectest::NoiseData(20000, 11);
    // Dense runs of E8/E9 with near targets, where the mask matters most.
    for (size_t i = 0; i + 6 < s.size(); i += 13) {
      // i steps by 13, so its parity alternates and so does E8 with E9.
      s[i] = static_cast<char>(0xE8 | (i & 1));
      // i + 4 is the high byte of the four operand bytes after the opcode. 00 or FF makes the
      // target a short distance forward or back.
      s[i + 4] = (i % 3) == 0 ? '\x00' : '\xFF';
      // On every fifth run a further E8 sits inside the operand, so one opcode overlaps another's
      // target.
      if (i % 5 == 0) s[i + 2] = '\xE8';
    }
    return s;
  }();
  // This mimics a streaming caller: bytes Convert leaves unfinished stay in pending and are
  // offered again, with the next slice appended.
  auto convert = [&](size_t slice) {
    detail::X86Converter conv;
    std::string out, pending;
    for (size_t at = 0; at < code.size(); at += slice) {
      pending += code.substr(at, slice);
      // Convert returns how many leading bytes it finished; only those are moved to out.
      const size_t done = conv.Convert(reinterpret_cast<uint8_t*>(pending.data()), pending.size());
      out += pending.substr(0, done);
      pending.erase(0, done);
    }
    // Bytes never finished by the last call are appended unconverted.
    return out + pending;
  };
  const std::string whole = convert(code.size());
  // The whole conversion must differ from the input, or matching it would prove nothing.
  EXPECT_NE(whole, code);
  // Slices of 1 to 7 bytes cut the 5-byte instruction at every position.
  for (size_t slice : {1, 2, 3, 4, 5, 6, 7, 64, 4097}) EXPECT_TRUE(convert(slice) == whole) << "slice " << slice;
}

TEST(FiltersTest, DeltaAddsTheByteDistanceBack) {
  // Distance 2 over 01 02 01 01 01 01: each output byte adds the one two back.
  Result<io::ReadCloserPtr> r = NewDeltaDecoder(PropBytes(std::string(1, '\x01')), Source(codectest::Bytes({1, 2, 1, 1, 1, 1}), 1));
  ASSERT_TRUE(r);
  const testing::ReadOutcome got = ReadToEnd(**r, 1);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.data, codectest::Bytes({1, 2, 2, 3, 3, 4}));
}

TEST(FiltersTest, BadPropertiesAndUnknownMethodsAreRefused) {
  struct Case {
    const char* why;
    uint64_t id;
    std::string props;
    const Error* kind;
  };
  const Case cases[] = {
      {"BCJ takes no properties", kMethodX86, "\x01", &ErrCorrupt},
      {"PPC takes no properties", kMethodPowerPc, std::string(4, '\0'), &ErrCorrupt},
      {"ARM64 start must be 4-byte aligned", kMethodArm64, std::string("\x02\x00\x00\x00", 4), &ErrCorrupt},
      {"ARM64 start is 4 bytes", kMethodArm64, "\x04\x00", &ErrCorrupt},
      {"Delta needs its distance", kMethodDelta, "", &ErrCorrupt},
      {"Delta has one byte", kMethodDelta, std::string("\x01\x00", 2), &ErrCorrupt},
      {"ARM Thumb is not decoded", 0x03030701, "", &ErrNotSupported},
      {"IA-64 is not decoded", 0x03030401, "", &ErrNotSupported},
      {"RISC-V is not decoded", 0x0B, "", &ErrNotSupported},
  };
  for (const Case& c : cases) {
    // The factory must refuse the properties before reading any data.
    Result<io::ReadCloserPtr> r = NewFilter(c.id, c.props, Source("data"));
    ASSERT_FALSE(r) << c.why;
    EXPECT_TRUE(Is(r.error(), *c.kind)) << c.why << ": " << r.error().Message();
  }
  // The error names the method as spaced hex bytes: 0x03030701 gives "03 03 07 01".
  Result<io::ReadCloserPtr> thumb = NewBranchDecoder(0x03030701, {}, Source(""));
  ASSERT_FALSE(thumb);
  const auto* unsupported = As<ErrUnsupportedCodec>(thumb.error());
  ASSERT_NE(unsupported, nullptr);
  EXPECT_EQ(unsupported->Codec, "03 03 07 01");
}

TEST(FiltersTest, ARM64StartAddressShiftsTheTargets) {
  // A BL at offset 0 to +0x100 words, encoded as absolute with the code
  // loaded at 0x1000: 0x1000/4 + 0x100 = 0x500.
  const std::string encoded = codectest::Bytes({0x00, 0x05, 0x00, 0x94});
  // The four property bytes are the little-endian start address 0x1000. Decoding subtracts
  // 0x1000/4 = 0x400 words from the encoded 0x500 (the low bits of 0x94000500), leaving 0x100 in
  // 0x94000100.
  Result<io::ReadCloserPtr> r =
      NewBranchDecoder(kMethodArm64, PropBytes(std::string("\x00\x10\x00\x00", 4)), Source(encoded));
  ASSERT_TRUE(r);
  EXPECT_EQ(ReadToEnd(**r).data, codectest::Bytes({0x00, 0x01, 0x00, 0x94}));
}

TEST(FiltersTest, SourceFailureStopsTheStreamAndCloseClosesTheSourceOnce) {
  const std::string data = codectest::NoiseData(200000, 2);
  // Delta gets one zero byte as its distance property; the branch filters get none.
  for (uint64_t id : {kMethodX86, kMethodArm, kMethodDelta}) {
    auto source = std::make_unique<codectest::PieceReader>(data, 1000);
    // The source fails at byte 150000 of 200000, served in 1000-byte pieces. A filter can hold
    // bytes back, so at most 150000 reach the reader.
    source->FailAt(150000, codectest::ErrSource);
    codectest::PieceReader* raw = source.get();
    Result<io::ReadCloserPtr> r = NewFilter(id, id == kMethodDelta ? std::string(1, '\0') : "", std::move(source));
    ASSERT_TRUE(r);
    const testing::ReadOutcome got = ReadToEnd(**r);
    EXPECT_TRUE(Is(got.err, codectest::ErrSource)) << got.err.Message();
    EXPECT_LE(got.data.size(), 150000u);
    EXPECT_FALSE((*r)->Close());
    // A second Close must also return no error, and the source still counts exactly one close.
    EXPECT_FALSE((*r)->Close());
    EXPECT_EQ(raw->closes, 1);
  }
}

}  // namespace
}  // namespace qv::archive::sevenz::coders

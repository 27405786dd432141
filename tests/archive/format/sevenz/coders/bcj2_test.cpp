// BCJ2 against the four streams 7zz wrote with every stream stored (Copy),
// read whole and in small pieces; streams that end early.
#include <gtest/gtest.h>

#include "archive/errors.h"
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

// Each of BCJ2's outputs goes to a Copy coder, so the packed streams are the
// raw main, call, jump and range-coded streams.
constexpr const char* kStoredBcj2 = "-m0=BCJ2 -m1=Copy -m2=Copy -m3=Copy -mb0:1 -mb0s1:2 -mb0s2:3";

struct Streams {
  std::array<std::string, 4> in;
  uint64_t size = 0;
};

std::optional<Streams> FromFolder(const testing::Folder& f) {
  uint64_t first_in = 0;
  size_t k = 0;
  for (; k < f.coders.size() && f.coders[k].id != kMethodBcj2; k++) first_in += f.coders[k].num_in;
  if (k == f.coders.size()) {
    ADD_FAILURE() << "no BCJ2 coder";
    return std::nullopt;
  }
  Streams s;
  for (uint64_t i = 0; i < 4; i++) {
    std::optional<std::string> stream = f.StreamFor(first_in + i);
    if (!stream) {
      ADD_FAILURE() << "no packed stream for BCJ2 input " << i;
      return std::nullopt;
    }
    s.in[i] = *stream;
  }
  s.size = f.Size();
  return s;
}

Result<io::ReadCloserPtr> Open(const Streams& s, size_t piece = SIZE_MAX, uint64_t size = UINT64_MAX) {
  return NewBcj2Decoder({Source(s.in[0], piece), Source(s.in[1], piece), Source(s.in[2], piece), Source(s.in[3], piece)},
                        size == UINT64_MAX ? s.size : size);
}

TEST(Bcj2Test, DecodesWhat7zzEncodedReadWholeAndInPieces) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  const std::optional<testing::Layout> layout = Make7z(Inputs(), kStoredBcj2);
  ASSERT_TRUE(layout);
  for (const testing::NamedInput& in : Inputs()) {
    SCOPED_TRACE(in.name);
    const testing::Folder* folder = layout->BySize(in.data.size());
    ASSERT_NE(folder, nullptr);
    const std::optional<Streams> s = FromFolder(*folder);
    ASSERT_TRUE(s);
    if (in.name == "native_exe") {
      EXPECT_GT(s->in[1].size(), 100u) << "no calls were moved, so this shows little";
    }
    for (auto [piece, chunk] : {std::pair<size_t, size_t>{SIZE_MAX, 1 << 16}, {1, 7}, {7, 1}, {4093, 5001}}) {
      Result<io::ReadCloserPtr> r = Open(*s, piece);
      ASSERT_TRUE(r);
      const testing::ReadOutcome got = ReadToEnd(**r, chunk);
      ASSERT_FALSE(got.err) << got.err.Message();
      ASSERT_TRUE(got.data == in.data) << "piece " << piece << ", chunk " << chunk;
    }
  }
}

// Opcodes that carry a target at every offset from a 16-byte boundary, and
// bytes that only look like one (0F not followed by 80-8F, 80-8F not after
// 0F), among filler that holds none: the scan that passes over plain code
// several bytes at a time must stop at each opcode all the same.
TEST(Bcj2Test, FindsOpcodesAtEveryOffsetOfTheBytesItPassesOver) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  const char* const opcodes[] = {"\xE8", "\xE9", "\x0F\x85", "\x0F\x11", "\x84", "\x0F\x0F\x80"};
  std::string data;
  for (int round = 0; round < 8; round++) {
    for (const char* op : opcodes) {
      for (size_t gap = 0; gap < 33; gap++) {
        data.append(gap + static_cast<size_t>(round), '\x11');
        data += op;
        // A target near the start, which the encoder moves out.
        const auto target = static_cast<uint32_t>(0x40 - data.size() - 4);
        for (int i = 0; i < 4; i++) data += static_cast<char>(target >> (8 * i));
      }
    }
  }
  const std::optional<testing::Folder> folder = Make7z(data, kStoredBcj2);
  ASSERT_TRUE(folder);
  const std::optional<Streams> s = FromFolder(*folder);
  ASSERT_TRUE(s);
  EXPECT_GT(s->in[1].size(), 100u) << "no calls were moved, so this shows little";
  EXPECT_GT(s->in[2].size(), 100u) << "no jumps were moved, so this shows little";
  for (auto [piece, chunk] : {std::pair<size_t, size_t>{SIZE_MAX, 1 << 16}, {1, 7}, {7, 1}, {13, 9}}) {
    Result<io::ReadCloserPtr> r = Open(*s, piece);
    ASSERT_TRUE(r);
    const testing::ReadOutcome got = ReadToEnd(**r, chunk);
    ASSERT_FALSE(got.err) << got.err.Message();
    ASSERT_TRUE(got.data == data) << "piece " << piece << ", chunk " << chunk;
  }
}

TEST(Bcj2Test, StreamsThatEndEarlyFailAsCorrupt) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  const std::string exe = Inputs()[2].data;  // the machine's executable, with calls and jumps
  const std::optional<testing::Folder> folder = Make7z(exe, kStoredBcj2);
  ASSERT_TRUE(folder);
  const std::optional<Streams> whole = FromFolder(*folder);
  ASSERT_TRUE(whole);
  for (int which = 0; which < 4; which++) {
    ASSERT_FALSE(whole->in[which].empty()) << "stream " << which << " is empty, so cutting it shows nothing";
    for (size_t keep : {size_t{0}, whole->in[which].size() / 2, whole->in[which].size() - 1}) {
      SCOPED_TRACE("stream " + std::to_string(which) + " cut to " + std::to_string(keep));
      Streams cut = *whole;
      cut.in[which].resize(keep);
      Result<io::ReadCloserPtr> r = Open(cut);
      ASSERT_TRUE(r);
      const testing::ReadOutcome got = ReadToEnd(**r);
      EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
      EXPECT_LT(got.data.size(), exe.size());
      EXPECT_TRUE(exe.starts_with(got.data)) << "bytes before the damage must be right";
    }
  }
  // Asking for more than the streams hold is damage too.
  Result<io::ReadCloserPtr> r = Open(*whole, SIZE_MAX, exe.size() + 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(Is(ReadToEnd(**r).err, ErrCorrupt));
  // A shorter size stops there.
  r = Open(*whole, SIZE_MAX, 1000);
  ASSERT_TRUE(r);
  const testing::ReadOutcome head = ReadToEnd(**r);
  EXPECT_FALSE(head.err);
  EXPECT_EQ(head.data, exe.substr(0, 1000));
}

TEST(Bcj2Test, SourceFailurePassesThroughAndCloseClosesEveryInput) {
  std::array<codectest::PieceReader*, 4> raw{};
  std::array<io::ReadCloserPtr, 4> in;
  for (int i = 0; i < 4; i++) {
    auto r = std::make_unique<codectest::PieceReader>(codectest::NoiseData(5000, i + 1));
    raw[i] = r.get();
    in[i] = std::move(r);
  }
  raw[0]->FailAt(3000, codectest::ErrSource);
  Result<io::ReadCloserPtr> r = NewBcj2Decoder(std::move(in), 1 << 20);
  ASSERT_TRUE(r);
  const testing::ReadOutcome got = ReadToEnd(**r);
  EXPECT_TRUE(Is(got.err, codectest::ErrSource)) << got.err.Message();
  EXPECT_FALSE((*r)->Close());
  EXPECT_FALSE((*r)->Close());
  for (auto* p : raw) EXPECT_EQ(p->closes, 1);
}

}  // namespace
}  // namespace qv::archive::sevenz::coders

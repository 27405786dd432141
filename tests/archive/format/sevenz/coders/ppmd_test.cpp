// PPMd H against what 7zz wrote for each order and memory size (the small
// memory sizes fill up and make the model restart), read whole and in small
// pieces; damaged streams, bad properties and the memory ceiling; models
// kept from one decoder to the next.
#include <gtest/gtest.h>

#include "archive/codec/ppmd/keep_model_memory.h"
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

constexpr uint64_t kNoCeiling = UINT64_MAX;

std::string Props(unsigned order, uint32_t memory) {
  std::string p(1, static_cast<char>(order));
  codectest::PutLe32(p, memory);
  return p;
}

struct Stream {
  std::string props;
  std::string packed;
  uint64_t size = 0;
};

Stream FromFolder(const testing::Folder& f) {
  EXPECT_EQ(f.coders.size(), 1u);
  EXPECT_EQ(f.coders[0].id, kMethodPpmd);
  return Stream{f.coders[0].props, f.pack_streams[0], f.unpack_sizes[0]};
}

std::optional<Stream> Ppmd7z(const std::string& data, const std::string& switches) {
  const std::optional<testing::Folder> folder = Make7z(data, "-m0=PPMd:" + switches);
  if (!folder) return std::nullopt;
  return FromFolder(*folder);
}

Result<io::ReadCloserPtr> Open(const Stream& s, size_t piece = SIZE_MAX) {
  return NewPpmdDecoder(io::AsBytes(s.props), Source(s.packed, piece), s.size, kNoCeiling);
}

TEST(PpmdTest, DecodesWhat7zzEncodedForEachOrderAndMemory) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  // With 1 MiB this input fills the model's memory several times over, so
  // the decoder has to restart the model exactly where the encoder did.
  const std::string big = codectest::SampleData(1 << 20, 9) + codectest::NoiseData(1 << 17, 4);
  // Every order and every memory size, each at least once.
  const char* const settings[] = {"o=2:mem=1m", "o=6:mem=16m", "o=16:mem=192m", "o=32:mem=1m", "o=32:mem=16m"};
  for (const char* setting : settings) {
    std::vector<testing::NamedInput> inputs = Inputs();
    if (std::string(setting) == "o=32:mem=1m") inputs.push_back({"big", big});
    const std::optional<testing::Layout> layout = Make7z(inputs, std::string("-m0=PPMd:") + setting);
    ASSERT_TRUE(layout);
    for (const testing::NamedInput& in : inputs) {
      SCOPED_TRACE(std::string(setting) + " over " + in.name);
      const testing::Folder* folder = layout->BySize(in.data.size());
      ASSERT_NE(folder, nullptr);
      const Stream s = FromFolder(*folder);
      Result<io::ReadCloserPtr> r = Open(s);
      ASSERT_TRUE(r) << r.error().Message();
      const testing::ReadOutcome got = ReadToEnd(**r);
      ASSERT_FALSE(got.err) << got.err.Message();
      ASSERT_TRUE(got.data == in.data) << "decoded " << got.data.size() << " of " << in.data.size();
    }
  }
}

TEST(PpmdTest, SmallPiecesAndReadsGiveTheSameBytes) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  const std::string data = codectest::SampleData(200000, 21);
  const std::optional<Stream> s = Ppmd7z(data, "o=6:mem=1m");
  ASSERT_TRUE(s);
  for (auto [piece, chunk] : {std::pair<size_t, size_t>{1, 7}, {7, 1}, {4093, 3}, {SIZE_MAX, 1}}) {
    Result<io::ReadCloserPtr> r = Open(*s, piece);
    ASSERT_TRUE(r);
    const testing::ReadOutcome got = ReadToEnd(**r, chunk);
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_TRUE(got.data == data) << "piece " << piece << ", chunk " << chunk;
  }
}

TEST(PpmdTest, DamagedStreamsFailAsCorrupt) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  const std::string data = codectest::SampleData(50000, 8);
  const std::optional<Stream> s = Ppmd7z(data, "o=6:mem=16m");
  ASSERT_TRUE(s);
  struct Case {
    const char* why;
    std::string packed;
    uint64_t size;
  };
  std::string flipped = s->packed;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  std::string bad_start = s->packed;
  bad_start[0] = '\x01';
  const Case cases[] = {
      {"cut short", s->packed.substr(0, s->packed.size() / 2), s->size},
      {"last byte missing", s->packed.substr(0, s->packed.size() - 1), s->size},
      {"a byte changed", flipped, s->size},
      {"range coder must start with 0", bad_start, s->size},
      {"declared size larger than the data", s->packed, s->size + 100},
      {"nothing at all", "", s->size},
  };
  for (const Case& c : cases) {
    Result<io::ReadCloserPtr> r = NewPpmdDecoder(io::AsBytes(s->props), Source(c.packed), c.size, kNoCeiling);
    ASSERT_TRUE(r);
    const testing::ReadOutcome got = ReadToEnd(**r);
    EXPECT_TRUE(Is(got.err, ErrCorrupt)) << c.why << ": " << got.err.Message();
  }
}

TEST(PpmdTest, PropertiesAndMemoryCeilingAreCheckedBeforeAllocating) {
  struct Case {
    const char* why;
    std::string props;
    uint64_t ceiling;
    const Error* kind;
  };
  const Case cases[] = {
      {"order below 2", Props(1, 1 << 20), kNoCeiling, &ErrCorrupt},
      {"order above 64", Props(65, 1 << 20), kNoCeiling, &ErrCorrupt},
      {"memory below the minimum", Props(6, 2047), kNoCeiling, &ErrCorrupt},
      {"memory above the maximum", Props(6, 0xFFFFFFFF), kNoCeiling, &ErrCorrupt},
      {"four bytes", Props(6, 1 << 20).substr(0, 4), kNoCeiling, &ErrCorrupt},
      // 4 GiB declared by a tiny archive must not be allocated.
      {"above the ceiling", Props(6, 0xFFFFFF00), 256u << 20, &ErrNotSupported},
  };
  for (const Case& c : cases) {
    Result<io::ReadCloserPtr> r = NewPpmdDecoder(io::AsBytes(c.props), Source("\0\0\0\0\0"), 10, c.ceiling);
    ASSERT_FALSE(r) << c.why;
    EXPECT_TRUE(Is(r.error(), *c.kind)) << c.why << ": " << r.error().Message();
  }
  Result<uint64_t> need = PpmdMemory(io::AsBytes(Props(6, 16 << 20)));
  ASSERT_TRUE(need);
  EXPECT_GE(*need, 16u << 20);
  EXPECT_LT(*need, (16u << 20) + (1u << 20));
  EXPECT_TRUE(Is(PpmdMemory(io::AsBytes(Props(0, 16 << 20))).error(), ErrCorrupt));
  // Exactly at the ceiling is allowed.
  EXPECT_TRUE(NewPpmdDecoder(io::AsBytes(Props(6, 16 << 20)), Source(""), 0, *need));
}

TEST(PpmdTest, ZeroSizeReadsNothing) {
  auto source = std::make_unique<codectest::PieceReader>("");
  codectest::PieceReader* raw = source.get();
  Result<io::ReadCloserPtr> r = NewPpmdDecoder(io::AsBytes(Props(6, 1 << 20)), std::move(source), 0, kNoCeiling);
  ASSERT_TRUE(r);
  const testing::ReadOutcome got = ReadToEnd(**r);
  EXPECT_FALSE(got.err);
  EXPECT_TRUE(got.data.empty());
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(raw->closes, 1);
}

// Models on memory kept from one decoder to the next, as the fuzz targets
// keep it, decode as new ones: each stream after one that filled its model, after a
// damaged one, after one let go half read or one of another order, and
// after one whose model was of another size (where a model of the wrong size
// would restart at other places than the encoder's).
TEST(PpmdTest, ModelsOnKeptMemoryDecodeAsNewOnes) {
  QV_REQUIRE_TOOL(sevenzip, "7zz");
  const codec::ppmd::testing::KeepingModelMemory keeping;
  const std::string big = codectest::SampleData(1 << 20, 9) + codectest::NoiseData(1 << 17, 4);
  const std::string text = codectest::SampleData(100000, 3);
  const std::optional<Stream> fills = Ppmd7z(big, "o=32:mem=1m");
  const std::optional<Stream> order6 = Ppmd7z(text, "o=6:mem=1m");
  const std::optional<Stream> order2 = Ppmd7z(text, "o=2:mem=1m");
  const std::optional<Stream> larger = Ppmd7z(text, "o=6:mem=2m");
  ASSERT_TRUE(fills && order6 && order2 && larger);
  std::string flipped = order6->packed;
  flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x55);
  struct Step {
    const char* what;
    Stream s;
    const std::string* want;  // null: damaged
    size_t read = SIZE_MAX;   // bytes read before the decoder is let go
  };
  const Step steps[] = {
      {"a model of 2 MiB", *larger, &text},
      {"a stream that fills a model of 1 MiB", *fills, &big},
      {"order 6 after it", *order6, &text},
      {"a damaged stream", {order6->props, flipped, order6->size}, nullptr},
      {"order 2 after it", *order2, &text},
      {"half read", *order6, &text, text.size() / 2},
      {"order 6 again", *order6, &text},
      {"another memory size", *larger, &text},
      {"the stream that fills its model again", *fills, &big},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Result<io::ReadCloserPtr> r = Open(step.s);
    ASSERT_TRUE(r) << r.error().Message();
    if (step.read != SIZE_MAX) {
      std::string part(step.read, '\0');
      const io::IoResult got = io::ReadFull(**r, std::as_writable_bytes(std::span(part)));
      ASSERT_FALSE(got.err) << got.err.Message();
      EXPECT_TRUE(part == step.want->substr(0, step.read));
      continue;  // let go without Close
    }
    const testing::ReadOutcome got = ReadToEnd(**r);
    if (step.want == nullptr) {
      EXPECT_TRUE(Is(got.err, ErrCorrupt)) << got.err.Message();
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_TRUE(got.data == *step.want) << "decoded " << got.data.size() << " of " << step.want->size();
  }
}

}  // namespace
}  // namespace qv::archive::sevenz::coders

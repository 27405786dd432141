// The PPMd model driven by scripted range decoders: what a fresh model
// predicts, its two failure values, that Restart forgets everything, and that
// a model far too small for its input keeps restarting itself without harm.
// Then 7z's range decoder under the model: where its counts split, and that
// the run method decides as the one-symbol calls do.
#include "archive/codec/ppmd/model.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "archive/codec/ppmd/range_decoder_7z.h"
#include "archive/errors.h"
#include "base/io.h"

namespace qv::archive::codec::ppmd {
namespace {

// Answers each question with what the script says; what the model takes
// back through Decode does not change the answers, but it is checked: the
// counts taken must hold the count answered, within the total, as an
// encoder's would.
class ScriptedDecoder final : public RangeDecoder {
 public:
  std::function<uint32_t(uint32_t total)> count;
  std::function<uint32_t(uint32_t size0, uint32_t total_bits)> bit;
  std::vector<uint32_t> totals;  // every total Threshold was asked for
  size_t wrong_takes = 0;        // Decode calls whose counts miss the answer

  uint32_t Threshold(uint32_t total) override {
    totals.push_back(total);
    last_ = count(total);
    return last_;
  }
  void Decode(uint32_t start, uint32_t size) override {
    const uint32_t total = totals.empty() ? 0 : totals.back();
    if (size == 0 || last_ < start || last_ - start >= size || uint64_t{start} + size > total) wrong_takes++;
  }
  uint32_t DecodeBit(uint32_t size0, uint32_t total_bits) override { return bit(size0, total_bits); }

 private:
  uint32_t last_ = 0;
};

std::unique_ptr<Model> NewModel(uint32_t memory) {
  Result<std::unique_ptr<Model>> m = Model::New(memory);
  EXPECT_TRUE(m) << m.error().Message();
  return m ? std::move(*m) : nullptr;
}

TEST(PpmdModel, FreshModelSpreadsItsFirstGuessOverAllBytes) {
  // A fresh model gives every byte one count in order and one count to the
  // escape, which at the root means the encoder's end mark.
  struct Case {
    uint32_t count;
    int want;
  };
  const Case cases[] = {{0, 0}, {'a', 'a'}, {255, 255}, {256, -1}, {257, -2}, {100000, -2}};
  for (unsigned order : {Model::kMinOrder, 6u, Model::kMaxOrder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "order " << order << ", count " << c.count);
      std::unique_ptr<Model> m = NewModel(Model::kMinMemory);
      ASSERT_TRUE(m);
      m->Restart(order);
      ScriptedDecoder rc;
      rc.count = [&](uint32_t) { return c.count; };
      rc.bit = [](uint32_t, uint32_t) { return 0u; };
      EXPECT_EQ(m->DecodeSymbol(rc), c.want);
      ASSERT_FALSE(rc.totals.empty());
      EXPECT_EQ(rc.totals.front(), 257u);
    }
  }
}

// Decodes n symbols as a range decoder would over random input, but every
// other time taking the likeliest symbol so that contexts grow deep: the
// answers depend on the counts and probabilities the model offers. The end mark
// (when drawn) starts the model over, as a new block would.
std::vector<int> DecodeRun(Model& m, unsigned order, size_t n, uint32_t seed, size_t* wrong_takes = nullptr) {
  std::mt19937 rng(seed);
  ScriptedDecoder rc;
  rc.count = [&](uint32_t total) { return rng() % 2 == 0 ? static_cast<uint32_t>(rng() % total) : 0u; };
  rc.bit = [&](uint32_t size0, uint32_t total_bits) { return (rng() & ((1u << total_bits) - 1)) < size0 ? 0u : 1u; };
  std::vector<int> out;
  out.reserve(n);
  m.Restart(order);
  for (size_t i = 0; i < n; ++i) {
    const int sym = m.DecodeSymbol(rc);
    out.push_back(sym);
    if (sym == -2) break;
    if (sym == -1) m.Restart(order);
  }
  if (wrong_takes) *wrong_takes = rc.wrong_takes;
  return out;
}

TEST(PpmdModel, RestartForgetsEverythingEvenWhenMemoryRunsOut) {
  // The smallest block fills within a few hundred bytes, so these runs pass
  // through the allocator's every path and many restarts of their own.
  struct Case {
    uint32_t memory;
    unsigned order;
  };
  const Case cases[] = {{Model::kMinMemory, 2}, {Model::kMinMemory, 64}, {64 * 1024, 8}, {1 << 20, 32}};
  constexpr size_t kSymbols = 200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.memory << " bytes, order " << c.order);
    std::unique_ptr<Model> fresh = NewModel(c.memory);
    std::unique_ptr<Model> reused = NewModel(c.memory);
    ASSERT_TRUE(fresh && reused);
    // Another stream first, so that Restart has something to forget.
    DecodeRun(*reused, c.order == 2 ? 64 : 2, kSymbols / 4, 99);
    const std::vector<int> want = DecodeRun(*fresh, c.order, kSymbols, 7);
    size_t wrong_takes = 0;
    const std::vector<int> got = DecodeRun(*reused, c.order, kSymbols, 7, &wrong_takes);
    ASSERT_EQ(want.size(), kSymbols) << "a count below the total was taken as damage";
    EXPECT_TRUE(got == want);
    // Each decision, the escapes' masked ones too, takes the counts of the
    // symbol or escape the answered count falls in.
    EXPECT_EQ(wrong_takes, 0u);
    size_t ends = 0;
    for (int sym : want) {
      ASSERT_GE(sym, -1);
      ASSERT_LE(sym, 255);
      ends += sym == -1 ? 1 : 0;
    }
    EXPECT_LT(ends, kSymbols / 10);
  }
}

// The symbols of a 7z coded stream and the value that stopped them: the run
// method's own loop, bound to 7z's range decoder, or one DecodeSymbol call
// per symbol through the RangeDecoder interface.
struct Decoded {
  std::vector<uint8_t> bytes;
  int stop = 0;
  bool bad = false;
};

Decoded Decode7z(const std::string& coded, uint32_t memory, unsigned order, bool through_interface) {
  io::BytesReader in(coded);
  SevenZipRangeDecoder rc(in, 64);
  Decoded d;
  if (!rc.Init()) return d;
  std::unique_ptr<Model> m = NewModel(memory);
  if (!m) return d;
  m->Restart(order);
  constexpr size_t kMax = 1 << 16;
  d.bytes.resize(kMax);
  size_t n = 0;
  if (through_interface) {
    for (; n < kMax; ++n) {
      const int sym = m->DecodeSymbol(rc);
      if (sym < 0 || rc.Failed()) {
        d.stop = sym;
        break;
      }
      d.bytes[n] = static_cast<uint8_t>(sym);
    }
  } else {
    n = m->DecodeSymbols(rc, d.bytes.data(), kMax, &d.stop);
  }
  d.bytes.resize(n);
  d.bad = rc.Bad();
  return d;
}

TEST(PpmdModel, SevenZipRunAgreesWithTheInterfaceOnAnyStream) {
  // Any bytes after a valid start decode to something until the coded value
  // falls past a total or on the end mark. Both ways must yield the same
  // bytes and stop on the same value at the same place: a count taken past
  // the total, or compared one off, shows at once on streams like these.
  struct Case {
    uint32_t memory;
    unsigned order;
  };
  const Case cases[] = {{Model::kMinMemory, 2}, {Model::kMinMemory, 64}, {1 << 16, 6}, {1 << 20, 32}};
  size_t decoded = 0;
  for (const Case& c : cases) {
    for (uint32_t seed = 0; seed < 64; ++seed) {
      SCOPED_TRACE(testing::Message() << c.memory << " bytes, order " << c.order << ", seed " << seed);
      std::mt19937 rng(seed);
      std::string coded(4096, '\0');
      for (size_t i = 1; i < coded.size(); ++i) coded[i] = static_cast<char>(rng());
      // Runs of zero and 0xFF bytes drive the code to the ends of the range.
      if (seed % 4 == 1) std::fill(coded.begin() + 8, coded.begin() + 64, '\0');
      if (seed % 4 == 2) std::fill(coded.begin() + 8, coded.begin() + 64, '\xFF');
      const Decoded run = Decode7z(coded, c.memory, c.order, false);
      const Decoded one_by_one = Decode7z(coded, c.memory, c.order, true);
      ASSERT_EQ(run.bytes.size(), one_by_one.bytes.size());
      EXPECT_TRUE(run.bytes == one_by_one.bytes);
      EXPECT_EQ(run.stop, one_by_one.stop);
      EXPECT_EQ(run.bad, one_by_one.bad);
      decoded += run.bytes.size();
    }
  }
  // The streams must get past their first few symbols to test anything.
  EXPECT_GT(decoded, 10000u);
}

TEST(PpmdModel, SevenZipCountsSplitExactlyAtTheirBoundaries) {
  // A fresh model splits the first range into 257 counts of r each (one per
  // byte, then the end mark); a code of k * r is the first of count k, one
  // less the last of count k - 1.
  constexpr uint32_t r = 0xFFFFFFFFu / 257;
  struct Case {
    uint32_t code;
    int want;
  };
  const Case cases[] = {{0, 0},         {r - 1, 0},         {r, 1},        {'a' * r - 1, 'a' - 1},
                        {'a' * r, 'a'}, {256 * r - 1, 255}, {256 * r, -1}, {0xFFFFFFFEu, -1}};
  for (const Case& c : cases) {
    for (bool through_interface : {false, true}) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << (through_interface ? ", one by one" : ", run"));
      std::string coded(64, '\0');
      for (int i = 0; i < 4; ++i) coded[1 + i] = static_cast<char>(c.code >> (24 - 8 * i));
      const Decoded d = Decode7z(coded, Model::kMinMemory, 6, through_interface);
      if (c.want < 0) {
        EXPECT_TRUE(d.bytes.empty());
        EXPECT_EQ(d.stop, c.want);
      } else {
        ASSERT_FALSE(d.bytes.empty());
        EXPECT_EQ(d.bytes[0], c.want);
      }
    }
  }
}

TEST(PpmdModel, MemoryOutsideItsBoundsIsRefused) {
  for (uint32_t memory : {0u, Model::kMinMemory - 1, Model::kMaxMemory + 1, 0xFFFFFFFFu}) {
    Result<std::unique_ptr<Model>> m = Model::New(memory);
    ASSERT_FALSE(m) << memory;
    EXPECT_TRUE(Is(m.error(), ErrCorrupt)) << m.error().Message();
  }
}

}  // namespace
}  // namespace qv::archive::codec::ppmd

// The PPMd model driven by scripted range decoders: what a fresh model
// predicts, its two failure values, that Restart forgets everything, and that
// a model far too small for its input keeps restarting itself without harm.
#include "archive/codec/ppmd/model.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "archive/errors.h"

namespace qv::archive::codec::ppmd {
namespace {

// Answers each question with what the script says; what the model takes
// back through Decode does not change the answers.
class ScriptedDecoder final : public RangeDecoder {
 public:
  std::function<uint32_t(uint32_t total)> count;
  std::function<uint32_t(uint32_t size0, uint32_t total_bits)> bit;
  std::vector<uint32_t> totals;  // every total Threshold was asked for

  uint32_t Threshold(uint32_t total) override {
    totals.push_back(total);
    return count(total);
  }
  void Decode(uint32_t, uint32_t) override {}
  uint32_t DecodeBit(uint32_t size0, uint32_t total_bits) override { return bit(size0, total_bits); }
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
std::vector<int> DecodeRun(Model& m, unsigned order, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  ScriptedDecoder rc;
  rc.count = [&](uint32_t total) { return rng() % 2 == 0 ? static_cast<uint32_t>(rng() % total) : 0u; };
  rc.bit = [&](uint32_t size0, uint32_t total_bits) {
    return (rng() & ((1u << total_bits) - 1)) < size0 ? 0u : 1u;
  };
  std::vector<int> out;
  out.reserve(n);
  m.Restart(order);
  for (size_t i = 0; i < n; ++i) {
    const int sym = m.DecodeSymbol(rc);
    out.push_back(sym);
    if (sym == -2) break;
    if (sym == -1) m.Restart(order);
  }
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
    const std::vector<int> got = DecodeRun(*reused, c.order, kSymbols, 7);
    ASSERT_EQ(want.size(), kSymbols) << "a count below the total was taken as damage";
    EXPECT_TRUE(got == want);
    size_t ends = 0;
    for (int sym : want) {
      ASSERT_GE(sym, -1);
      ASSERT_LE(sym, 255);
      ends += sym == -1 ? 1 : 0;
    }
    EXPECT_LT(ends, kSymbols / 10);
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

// The standard filters run natively, from their definitions: x86 call and
// jump targets, IA-64 branch bundles, delta channels, and the parameter
// checks that keep each filter inside its memory.
#include <gtest/gtest.h>

#include "archive/format/rar/unpack29/filters.h"

namespace qv::archive::rar::unpack29::detail {
namespace {

std::vector<uint8_t> Memory(std::initializer_list<uint8_t> data) {
  std::vector<uint8_t> m(kFilterMemory + 4, 0);
  std::copy(data.begin(), data.end(), m.begin());
  return m;
}

uint32_t Le32(const std::vector<uint8_t>& m, size_t at) {
  return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<uint32_t>(m[at + 3]) << 24;
}

FilterRun Params(FilterKind k, uint32_t size, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t file_offset = 0) {
  FilterRun f;
  f.kind = k;
  f.regs[0] = r0;
  f.regs[1] = r1;
  f.regs[4] = size;
  f.regs[6] = file_offset;
  return f;
}

TEST(Rar29Filters, X86TargetsBecomeRelativeAgain) {
  struct Case {
    std::string name;
    FilterKind kind;
    uint8_t opcode;
    uint32_t stored, file_offset, want;
  };
  // The operand sits one byte past the opcode: offset = 1 + file offset.
  const std::vector<Case> cases = {
      {"call with a target inside the file", FilterKind::kE8, 0xE8, 0x1000, 0, 0x1000 - 1},
      {"the file offset counts", FilterKind::kE8, 0xE8, 0x1000, 0x100, 0x1000 - 0x101},
      {"a negative target that lands inside wraps by 16 MiB", FilterKind::kE8, 0xE8, 0xFFFFFFFFu, 10,
       0xFFFFFFFFu + 0x1000000u},
      {"a negative target that stays outside is kept", FilterKind::kE8, 0xE8, 0xFFFFFFF0u, 2, 0xFFFFFFF0u},
      {"a target past 16 MiB is kept", FilterKind::kE8, 0xE8, 0x1000000, 0, 0x1000000},
      {"jumps are left alone by the call filter", FilterKind::kE8, 0xE9, 0x1000, 0, 0x1000},
      {"and converted by the call-and-jump filter", FilterKind::kE8E9, 0xE9, 0x1000, 0, 0x1000 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> m = Memory({c.opcode, static_cast<uint8_t>(c.stored), static_cast<uint8_t>(c.stored >> 8),
                                     static_cast<uint8_t>(c.stored >> 16), static_cast<uint8_t>(c.stored >> 24), 0,
                                     0, 0, 0});
    size_t off = 99, size = 0;
    ASSERT_TRUE(RunFilter(Params(c.kind, 9, 0, 0, c.file_offset), m, &off, &size));
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(Le32(m, 1), c.want);
  }
  // An opcode in the last four bytes has no whole operand and is not touched.
  std::vector<uint8_t> m = Memory({0, 0, 0, 0, 0xE8, 0x10, 0, 0});
  size_t off = 0, size = 0;
  ASSERT_TRUE(RunFilter(Params(FilterKind::kE8, 8), m, &off, &size));
  EXPECT_EQ(m[5], 0x10);
}

uint32_t GetBits(const std::vector<uint8_t>& m, size_t pos, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= uint64_t{(m[(pos + i) / 8] >> ((pos + i) % 8)) & 1u} << i;
  return static_cast<uint32_t>(v);
}
void SetBits(std::vector<uint8_t>& m, size_t pos, unsigned n, uint32_t v) {
  for (unsigned i = 0; i < n; ++i) {
    const size_t b = pos + i;
    m[b / 8] = static_cast<uint8_t>((m[b / 8] & ~(1u << (b % 8))) | (((v >> i) & 1u) << (b % 8)));
  }
}

TEST(Rar29Filters, ItaniumBranchTargetsLoseTheirBundleNumber) {
  // Three bundles; the filter looks at those that start more than 21 bytes
  // before the end (the first two). Template 0x10 marks slot 2 as a branch
  // slot; template 0x04 marks none.
  std::vector<uint8_t> m = Memory({});
  const size_t slot2 = 2 * 41 + 5;
  for (size_t b = 0; b < 3; ++b) {
    const size_t base = b * 16 * 8;
    SetBits(m, base, 5, 0x10);
    SetBits(m, base + slot2 + 37, 4, 5);  // the IP-relative branch opcode
    SetBits(m, base + slot2 + 13, 20, 0x12345);
  }
  std::vector<uint8_t> plain = m;
  SetBits(plain, 0, 5, 0x04);  // a template with no branch slots
  size_t off = 0, size = 0;
  // File offset 0x40 is bundle 4: the first bundle subtracts 4, the second 5.
  ASSERT_TRUE(RunFilter(Params(FilterKind::kItanium, 48, 0, 0, 0x40), m, &off, &size));
  EXPECT_EQ(GetBits(m, slot2 + 13, 20), 0x12345u - 4);
  EXPECT_EQ(GetBits(m, 128 + slot2 + 13, 20), 0x12345u - 5);
  EXPECT_EQ(GetBits(m, 256 + slot2 + 13, 20), 0x12345u);
  EXPECT_EQ(GetBits(m, slot2 + 37, 4), 5u);
  ASSERT_TRUE(RunFilter(Params(FilterKind::kItanium, 48, 0, 0, 0x40), plain, &off, &size));
  EXPECT_EQ(GetBits(plain, slot2 + 13, 20), 0x12345u);
}

TEST(Rar29Filters, DeltaRebuildsEachChannelIntoTheSecondHalf) {
  // Two channels stored one after the other as negated differences.
  std::vector<uint8_t> m = Memory({0xFF, 0xFF, 0xFF, 0xF6, 0xF6, 0xF6});
  size_t off = 0, size = 0;
  ASSERT_TRUE(RunFilter(Params(FilterKind::kDelta, 6, 2), m, &off, &size));
  EXPECT_EQ(off, 6u);
  ASSERT_EQ(size, 6u);
  const std::vector<uint8_t> want = {1, 10, 2, 20, 3, 30};
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 6, m.begin() + 12), want);
}

TEST(Rar29Filters, ImpossibleParametersAreRefused) {
  struct Case {
    std::string name;
    FilterRun run;
  };
  const std::vector<Case> cases = {
      {"x86 block under 4 bytes", Params(FilterKind::kE8, 3)},
      {"x86 block past the memory", Params(FilterKind::kE8E9, kFilterMemory + 1)},
      {"itanium block under one bundle", Params(FilterKind::kItanium, 20)},
      {"delta without channels", Params(FilterKind::kDelta, 16, 0)},
      {"delta past half the memory", Params(FilterKind::kDelta, kFilterMemory / 2 + 1, 1)},
      {"rgb row shorter than a pixel", Params(FilterKind::kRgb, 30, 2, 0)},
      {"rgb row longer than the block", Params(FilterKind::kRgb, 30, 40, 0)},
      {"rgb red position past blue", Params(FilterKind::kRgb, 30, 6, 3)},
      {"audio without channels", Params(FilterKind::kAudio, 16, 0)},
      {"audio with too many channels", Params(FilterKind::kAudio, 1024, 129)},
      {"an unknown program", Params(FilterKind::kUnknown, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> m = Memory({});
    size_t off = 0, size = 0;
    EXPECT_FALSE(RunFilter(c.run, m, &off, &size));
  }
}

TEST(Rar29Filters, OnlyTheStandardProgramsAreRecognised) {
  const std::vector<uint8_t> code(53, 0x55);
  EXPECT_EQ(IdentifyProgram(code), FilterKind::kUnknown);
  EXPECT_EQ(IdentifyProgram({}), FilterKind::kUnknown);
}

}  // namespace
}  // namespace qv::archive::rar::unpack29::detail

// The branch-call converters behind the filters: each turns the absolute
// call and jump targets the encoder wrote back into the relative ones of the
// machine code. Internal to the coders; the tests and fuzz targets use them
// directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv::archive::sevenz::coders::detail {

// Converts a buffer in place and returns how many bytes at its start are
// final; the rest (a few bytes at most) must be offered again with the bytes
// that follow them, or passed through unchanged at the end of the data.
class BlockConverter {
 public:
  virtual ~BlockConverter() = default;
  virtual size_t Convert(uint8_t* data, size_t size) = 0;
};

// x86 CALL/JMP (E8/E9) with 32-bit displacements. Carries the recent-opcode
// mask across calls.
class X86Converter final : public BlockConverter {
 public:
  size_t Convert(uint8_t* data, size_t size) override;

 private:
  uint32_t ip_ = 0;
  uint32_t prev_mask_ = 0;
};

enum class Branch { kPowerPc, kArm, kArm64, kSparc };

// The fixed-width instruction sets: 4-byte aligned instructions, positions
// counted from `start`.
class FixedWidthConverter final : public BlockConverter {
 public:
  FixedWidthConverter(Branch kind, uint32_t start) : kind_(kind), pc_(start) {}
  size_t Convert(uint8_t* data, size_t size) override;

 private:
  Branch kind_;
  uint32_t pc_;
};

// Delta: each byte is stored as its difference from the byte `distance`
// positions before it.
class DeltaConverter final : public BlockConverter {
 public:
  explicit DeltaConverter(unsigned distance) : distance_(distance) {}
  size_t Convert(uint8_t* data, size_t size) override;

 private:
  unsigned distance_;
  uint8_t history_[256] = {};
  size_t pos_ = 0;  // index into history_ of the byte `distance` back
};

}  // namespace qv::archive::sevenz::coders::detail

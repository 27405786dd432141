// RAR's carry-less range decoder for PPMd blocks: the range is renormalised
// whenever its top byte settles or it gets too small, instead of tracking a
// carry, so it differs from the 7z coder the same model also runs on.
#pragma once

#include <cstdint>

#include "archive/codec/ppmd/model.h"
#include "archive/format/rar/huffman/bit_reader.h"

namespace qv::archive::rar::unpack29::detail {

class RangeDecoder final : public codec::ppmd::RangeDecoder {
 public:
  // Reads the coder's bytes straight from the block's byte-aligned input.
  explicit RangeDecoder(huffman::BitReader* in) : in_(in) {}
  void Init();

  uint32_t Threshold(uint32_t total) override;
  void Decode(uint32_t start, uint32_t size) override;
  uint32_t DecodeBit(uint32_t size0, uint32_t total_bits) override;

  // One byte of the input, for the block header read before Init.
  uint8_t Byte();

 private:
  void Normalize();

  huffman::BitReader* in_;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace qv::archive::rar::unpack29::detail

#include "archive/format/rar/unpack29/range_decoder.h"

namespace qv::archive::rar::unpack29::detail {
namespace {
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 15;
}  // namespace

uint8_t RangeDecoder::Byte() {
  // A read error surfaces through the caller's own Fill; past the end the
  // reader gives zeros and reports Overrun.
  (void)in_->Fill();
  return static_cast<uint8_t>(in_->Read(8));
}

void RangeDecoder::Init() {
  low_ = 0;
  code_ = 0;
  range_ = 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Byte();
}

uint32_t RangeDecoder::Threshold(uint32_t total) {
  if (total == 0) return 1;
  range_ /= total;
  // A range this small only comes from damaged data; a count beyond the
  // total tells the model so.
  if (range_ == 0) return total;
  return (code_ - low_) / range_;
}

void RangeDecoder::Decode(uint32_t start, uint32_t size) {
  low_ += start * range_;
  range_ *= size;
  Normalize();
}

uint32_t RangeDecoder::DecodeBit(uint32_t size0, uint32_t total_bits) {
  range_ >>= total_bits;
  if (range_ == 0) range_ = 1;
  const uint32_t count = (code_ - low_) / range_;
  if (count < size0) {
    Decode(0, size0);
    return 0;
  }
  Decode(size0, (1u << total_bits) - size0);
  return 1;
}

void RangeDecoder::Normalize() {
  // Only damaged data gives an empty range; one count keeps the loop finite.
  if (range_ == 0) range_ = 1;
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= kTop) {
      if (range_ >= kBottom) break;
      range_ = (0u - low_) & (kBottom - 1);
    }
    code_ = (code_ << 8) | Byte();
    range_ <<= 8;
    low_ <<= 8;
  }
}

}  // namespace qv::archive::rar::unpack29::detail

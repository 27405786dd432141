// 7z's range decoder for PPMd: a 32-bit range and code, refilled a byte at a
// time whenever the range falls below 2^24. The class is final and its byte
// fetch inline, so that the model's decoding loop calls it directly instead
// of through RangeDecoder's table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/codec/byte_input.h"
#include "archive/codec/ppmd/model.h"
#include "base/error.h"
#include "base/io.h"

namespace qv::archive::codec::ppmd {

class SevenZipRangeDecoder final : public RangeDecoder {
 public:
  // Reads `in` through a buffer of `capacity` bytes; `in` outlives it.
  SevenZipRangeDecoder(io::Reader& in, size_t capacity) : in_(in, capacity) {}

  // The first byte is always 0; the next four start the code.
  bool Init() {
    const uint8_t first = NextByte();
    for (int i = 0; i < 4; i++) code_ = code_ << 8 | NextByte();
    return first == 0 && code_ != 0xFFFFFFFF && !ran_dry_;
  }
  uint32_t Threshold(uint32_t total) override {
    range_ /= total;
    if (range_ == 0) {
      // Only damaged data narrows the range this far; report a count past
      // the total so the model gives up.
      bad_ = true;
      range_ = 1;
      return total;
    }
    return code_ / range_;
  }
  void Decode(uint32_t start, uint32_t size) override {
    code_ -= start * range_;
    range_ *= size;
    Normalize();
  }
  uint32_t DecodeBit(uint32_t size0, uint32_t total_bits) override {
    const uint32_t bound = (range_ >> total_bits) * size0;
    uint32_t bit;
    if (code_ < bound) {
      bit = 0;
      range_ = bound;
    } else {
      bit = 1;
      code_ -= bound;
      range_ -= bound;
    }
    Normalize();
    return bit;
  }

  // The encoder's flush leaves the code at zero.
  bool FinishedCleanly() const { return code_ == 0 && !ran_dry_ && !bad_; }
  bool RanDry() const { return ran_dry_; }
  bool Bad() const { return bad_; }
  // Whether decoding must stop: the input ran dry or the data is damaged.
  bool Failed() const { return ran_dry_ || bad_; }
  // The input's failure, when it failed with something other than its end.
  const Error& err() const { return in_.err(); }

 private:
  uint8_t NextByte() {
    uint8_t b;
    if (in_.Next(b)) return b;
    ran_dry_ = true;
    return 0;
  }
  void Normalize() {
    if (range_ < kTop) {
      code_ = code_ << 8 | NextByte();
      range_ <<= 8;
      if (range_ < kTop) {
        code_ = code_ << 8 | NextByte();
        range_ <<= 8;
      }
    }
  }

  static constexpr uint32_t kTop = 1u << 24;
  ByteInput in_;
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
  bool ran_dry_ = false;
  bool bad_ = false;
};

}  // namespace qv::archive::codec::ppmd

// The PPMd variant H context model (orders 2-64), apart from any range coder.
//
// The model predicts each byte from the contexts of the bytes before it and
// asks an arithmetic decoder which of its predictions the coded data chose.
// 7z and RAR drive the same model with different range decoders, so the
// decoder is an interface here: each container plugs in its own.
//
// The model lives in one block of memory of the size the archive declares and
// never grows past it: when the block is full the model starts afresh, exactly
// as the encoder did. A model belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace qv::archive::codec::ppmd {

// What the model asks of an arithmetic decoder.
class RangeDecoder {
 public:
  virtual ~RangeDecoder() = default;
  // Divides the range into `total` counts and returns the count the coded
  // value falls on (a count at or beyond total means the data is damaged).
  virtual uint32_t Threshold(uint32_t total) = 0;
  // Takes the counts [start, start+size) of the last Threshold's total.
  virtual void Decode(uint32_t start, uint32_t size) = 0;
  // A binary decision where 0 has probability size0 / 2^total_bits.
  virtual uint32_t DecodeBit(uint32_t size0, uint32_t total_bits) = 0;
};

class SevenZipRangeDecoder;  // range_decoder_7z.h

class Model {
 public:
  static constexpr uint32_t kMinMemory = 1u << 11;
  static constexpr uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
  static constexpr unsigned kMinOrder = 2;
  static constexpr unsigned kMaxOrder = 64;
  // Fixed tables held beside the model's block.
  static uint64_t Overhead();

  // A model with `memory` bytes (kMinMemory..kMaxMemory); fails when the
  // memory cannot be had.
  static Result<std::unique_ptr<Model>> New(uint32_t memory);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Forgets everything and starts with the given maximum order
  // (kMinOrder..kMaxOrder).
  void Restart(unsigned max_order);

  // The next byte; -1 for the encoder's end mark, -2 for a coded value no
  // encoder can have produced.
  int DecodeSymbol(RangeDecoder& rc);
  // Up to n bytes into out with 7z's range decoder, called directly. Stops
  // before n at the end mark or a value no encoder can have produced
  // (*stop set to -1 or -2, as DecodeSymbol returns them) or once rc has
  // failed (*stop set to the symbol decoded then, which is not stored).
  // Returns the bytes stored; *stop is left alone when all n were.
  size_t DecodeSymbols(SevenZipRangeDecoder& rc, uint8_t* out, size_t n, int* stop);

  struct Impl;

 private:
  explicit Model(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds only: a model that is let go leaves its memory block to the
// next model asking for the same memory, also one of a later archive or of
// the other container; that model restarts on it as on new memory. The block
// is then allocated once instead of for every archive, which under the
// address sanitizer costs more than decoding a small archive. Turning it off
// lets the kept block go.
void KeepModelMemoryForFuzzing(bool on);
#endif

}  // namespace qv::archive::codec::ppmd

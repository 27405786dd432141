// Raw DEFLATE (RFC 1951, no zlib or gzip framing) over zlib: the decoding and
// encoding cores that the deflate and gzip adapters frame in their own ways.
//
// Each object owns its zlib state (released by the destructor on every path)
// and is used by one thread at a time. Neither owns its source or sink.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "archive/codec/input_buffer.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

struct z_stream_s;

namespace qv::archive::codec {

class Inflate {
 public:
  // A decoder with an input buffer of input_capacity bytes, not yet attached
  // to a source (attach through Input()). Fails only for lack of memory.
  static Result<std::unique_ptr<Inflate>> New(size_t input_capacity);
  ~Inflate();
  Inflate(const Inflate&) = delete;
  Inflate& operator=(const Inflate&) = delete;

  InputBuffer& Input() { return in_; }
  // Ready for a new DEFLATE stream; the input buffer is left as it is.
  Error Reset();
  // The same, with the stream's matches allowed to reach back into
  // `dictionary` as if it had just been decoded (at most the last 32 KiB
  // count). Formats that chain blocks through their history (cabinet MSZIP)
  // use it for every block after the first.
  Error Reset(std::span<const std::byte> dictionary);

  // Ready to decode from a block boundary inside a stream, as a place noted
  // by PendingBits and Window describes it: the `bits` (0 to 7) high bits of
  // `byte` come before the input, and `window` is what was decoded before.
  Error ResetAt(int bits, uint8_t byte, std::span<const std::byte> window);

  struct Step {
    size_t n = 0;            // bytes written into p
    bool end = false;        // the DEFLATE stream's final block is done
    bool block_end = false;  // with stop_at_block: a block before the final one is done
    Error err;               // io::ErrUnexpectedEOF for a source that ended early
  };
  // Decodes into p until some output, the end of the stream or an error;
  // with stop_at_block also where a block ends, so that the caller can note
  // a place to start decoding again. Input after the end of the stream stays
  // in Input().
  Step Run(std::span<std::byte> p, bool stop_at_block = false);

  // Where decoding stands, for a place to start again: the bits of the last
  // input byte taken that are not used yet (0 to 7), and the last 32 KiB
  // decoded (less at the start of the stream).
  int PendingBits() const;
  Result<std::vector<std::byte>> Window() const;

 private:
  explicit Inflate(size_t input_capacity);

  z_stream_s* zs_ = nullptr;
  bool live_ = false;
  InputBuffer in_;
};

class Deflate {
 public:
  // An encoder at zlib level 0 (stored blocks) to 9 writing into sink.
  static Result<std::unique_ptr<Deflate>> New(int level, io::Writer& sink);
  ~Deflate();
  Deflate(const Deflate&) = delete;
  Deflate& operator=(const Deflate&) = delete;

  // Compresses p; full output chunks go to the sink as they fill.
  Error Write(std::span<const std::byte> p);
  // Writes the final block and everything still held. Nothing may follow
  // but Reset.
  Error Finish();
  // Ready for a new stream into sink at the same level, keeping the
  // allocations: the bytes come out as from a new encoder.
  Error Reset(io::Writer& sink);
  int Level() const { return level_; }

 private:
  Deflate(int level, io::Writer& sink);
  Error Pump(std::span<const std::byte> p, int flush);

  z_stream_s* zs_ = nullptr;
  bool live_ = false;
  int level_;
  io::Writer* sink_;
  std::vector<std::byte> out_;
};

// CRC-32 (the gzip and ZIP polynomial) of p, continuing from crc.
uint32_t Crc32(uint32_t crc, std::span<const std::byte> p);
// The CRC-32 of two pieces one after the other, from the CRC of each and the
// second one's length (0 to 2^31 - 1).
uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t second_len);

}  // namespace qv::archive::codec

// InputBuffer: the input side of a decoder that works on memory. Bytes are
// read from a source in chunks and consumed from the front as the decoder
// takes them; what a decoder leaves (a gzip trailer, the start of the next
// member) stays for the next step.
//
// Owned by one decoder and used by one thread at a time. It never owns or
// closes its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::codec {

class InputBuffer {
 public:
  // Allocates the buffer; throws std::bad_alloc like any allocation (the
  // adapters catch it where they are made).
  explicit InputBuffer(size_t capacity);

  // Starts over on a new source; held bytes and the end state are dropped.
  // `offset` is where the source starts in the file it reads, so that
  // Consumed, and the positions in error messages, count from the file's start.
  void Attach(io::Reader& source, int64_t offset = 0);
  // Forgets the source; Fill fails with io::ErrClosed until the next Attach.
  void Detach();

  // The bytes read and not consumed yet.
  std::span<const std::byte> Data() const { return {buf_.data() + pos_, len_ - pos_}; }
  bool Empty() const { return pos_ == len_; }
  void Consume(size_t n);
  // The offset given to Attach plus the bytes consumed since.
  int64_t Consumed() const { return consumed_; }
  // True once the source has reported its end.
  bool SourceEnded() const { return eof_; }

  // Reads more after the bytes held. Empty error when bytes arrived; io::ErrEOF
  // when the source has ended; the source's own error otherwise (an error
  // that came together with bytes is returned by the next call).
  Error Fill();
  // Reads until at least n bytes (n <= capacity) are held: io::ErrEOF when the
  // source ended with none held, io::ErrUnexpectedEOF when it ended part way.
  Error Need(size_t n);
  // Copies exactly out.size() bytes (any size) and consumes them, with the
  // end-of-data errors of Need.
  Error ReadExact(std::span<std::byte> out);

 private:
  io::Reader* src_ = nullptr;
  std::vector<std::byte> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  Error pending_;
  int64_t consumed_ = 0;
};

}  // namespace qv::archive::codec

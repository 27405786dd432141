// A buffered byte-at-a-time view of a stream, for the coders that read their
// input one byte at a time (range decoders, BCJ2's streams). Internal to the
// coders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::sevenz::coders::detail {

class ByteInput {
 public:
  ByteInput(io::Reader& r, size_t capacity) : r_(r), buf_(new uint8_t[capacity]), cap_(capacity) {}

  // The next byte; false at the end of the data or after a read error.
  bool Next(uint8_t& b) {
    if (pos_ == end_ && !Refill()) return false;
    b = buf_[pos_++];
    return true;
  }
  // Up to n bytes straight from the buffer and the stream; the count read.
  size_t Take(uint8_t* out, size_t n);
  // The stream's failure, when it failed with something other than its end.
  const Error& err() const { return err_; }

 private:
  bool Refill();

  io::Reader& r_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_;
  size_t pos_ = 0, end_ = 0;
  bool at_end_ = false;
  Error err_;
};

}  // namespace qv::archive::sevenz::coders::detail

// A buffered byte-at-a-time view of a stream, for the decoders that read
// their input one byte at a time (range decoders, BCJ2's streams). Header
// only: the byte fetch is meant to be inlined into the decoders' loops.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::codec {

class ByteInput {
 public:
  ByteInput(io::Reader& r, size_t capacity) : r_(r), buf_(new uint8_t[capacity]), cap_(capacity) {}

  // The next byte; false at the end of the data or after a read error.
  bool Next(uint8_t& b) {
    if (pos_ == end_ && !Refill()) return false;
    b = buf_[pos_++];
    return true;
  }
  // The bytes buffered and not taken yet, refilled first when there are
  // none; empty at the end of the data or after a read error. Skip takes
  // from their front.
  std::span<const uint8_t> Peek() {
    if (pos_ == end_ && !Refill()) return {};
    return {buf_.get() + pos_, end_ - pos_};
  }
  void Skip(size_t n) { pos_ += std::min(n, end_ - pos_); }
  // Up to n bytes straight from the buffer and the stream; the count read.
  size_t Take(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (pos_ == end_ && !Refill()) break;
      const size_t k = std::min(n - done, end_ - pos_);
      std::memcpy(out + done, buf_.get() + pos_, k);
      pos_ += k;
      done += k;
    }
    return done;
  }
  // The stream's failure, when it failed with something other than its end.
  const Error& err() const { return err_; }

 private:
  bool Refill() {
    pos_ = end_ = 0;
    for (int empty = 0; !at_end_;) {
      const io::IoResult r = r_.Read(std::span<std::byte>(reinterpret_cast<std::byte*>(buf_.get()), cap_));
      end_ = r.n;
      if (r.err) {
        at_end_ = true;
        if (r.err != io::ErrEOF) err_ = r.err;
      } else if (r.n == 0 && ++empty >= io::kMaxEmptyReads) {
        at_end_ = true;
        err_ = io::ErrNoProgress;
      }
      if (end_ > 0) return true;
    }
    return false;
  }

  io::Reader& r_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_;
  size_t pos_ = 0, end_ = 0;
  bool at_end_ = false;
  Error err_;
};

}  // namespace qv::archive::codec

/*
 * Buffers a reader for the decoders: Refill loads the next chunk of up to cap_ bytes, and Take
 * copies bytes across refills until it has n or the input ends.
 */
#include "archive/format/sevenz/coders/byte_input.h"

#include <cstring>
#include <span>

namespace qv::archive::sevenz::coders::detail {

bool ByteInput::Refill() {
  pos_ = end_ = 0;
  for (int empty = 0; !at_end_;) {
    const io::IoResult r = r_.Read(std::span<std::byte>(reinterpret_cast<std::byte*>(buf_.get()), cap_));
    end_ = r.n;
    // Any error ends reading for good; EOF stops quietly, while other errors are kept in err_.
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

size_t ByteInput::Take(uint8_t* out, size_t n) {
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

}  // namespace qv::archive::sevenz::coders::detail

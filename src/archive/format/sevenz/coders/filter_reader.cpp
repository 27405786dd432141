#include "archive/format/sevenz/coders/filter_reader.h"

#include <algorithm>
#include <cstring>

namespace qv::archive::sevenz::coders::detail {

FilterReader::FilterReader(io::ReadCloserPtr in, std::unique_ptr<BlockConverter> conv)
    : in_(std::move(in)), conv_(std::move(conv)), buf_(new uint8_t[kBufferSize]) {}

// Fills the buffer as far as the input allows before converting, so the
// conversion sees whole instructions whatever sizes the input's reads have.
void FilterReader::Fill() {
  std::memmove(buf_.get(), buf_.get() + ready_, filled_ - ready_);
  filled_ -= ready_;
  out_ = ready_ = 0;
  for (int empty = 0; filled_ < kBufferSize && !in_ended_;) {
    const io::IoResult r =
        in_->Read(std::span<std::byte>(reinterpret_cast<std::byte*>(buf_.get()) + filled_, kBufferSize - filled_));
    filled_ += r.n;
    if (r.err) {
      in_ended_ = true;
      final_ = r.err;
    } else if (r.n == 0 && ++empty >= io::kMaxEmptyReads) {
      in_ended_ = true;
      final_ = io::ErrNoProgress;
    }
  }
  ready_ = conv_->Convert(buf_.get(), filled_);
  // At a clean end the unconverted tail is data like any other; after a
  // failure it is held back, since what follows it is unknown.
  if (in_ended_ && final_ == io::ErrEOF) ready_ = filled_;
}

io::IoResult FilterReader::Read(std::span<std::byte> p) {
  if (p.empty()) return {};
  if (closed_) return {0, io::ErrClosed};
  if (out_ == ready_) {
    if (in_ended_) return {0, final_};
    Fill();
    if (out_ == ready_ && in_ended_) return {0, final_};
  }
  const size_t n = std::min(p.size(), ready_ - out_);
  std::memcpy(p.data(), buf_.get() + out_, n);
  out_ += n;
  return {n, {}};
}

Error FilterReader::Close() {
  if (closed_) return {};
  closed_ = true;
  buf_.reset();
  return in_->Close();
}

}  // namespace qv::archive::sevenz::coders::detail

/*
 * Keeps source bytes in one fixed buffer. Fill slides the held bytes to the front and appends
 * after them, and Consume moves past bytes the decoder has taken. Need and ReadExact loop over
 * Fill and report a source end as ErrEOF or ErrUnexpectedEOF, depending on whether any bytes were
 * held or copied. An error that arrives together with bytes is kept in pending_ and returned by
 * the next Fill.
 */
#include "archive/codec/input_buffer.h"

#include <algorithm>
#include <cstring>

namespace qv::archive::codec {

namespace {

const Error ErrBufferFull = NewError("codec: 입력 버퍼가 가득 찼는데 디코더가 진행하지 못한다");

}  // namespace

InputBuffer::InputBuffer(size_t capacity) : buf_(capacity) {}

void InputBuffer::Attach(io::Reader& source, int64_t offset) {
  src_ = &source;
  pos_ = len_ = 0;
  eof_ = false;
  pending_ = {};
  consumed_ = offset;
}

void InputBuffer::Detach() {
  src_ = nullptr;
  pos_ = len_ = 0;
  pending_ = {};
}

void InputBuffer::Consume(size_t n) {
  n = std::min(n, len_ - pos_);
  pos_ += n;
  consumed_ += static_cast<int64_t>(n);
  // Once everything is consumed, both indices go back to zero so the next Fill has nothing to
  // move.
  if (pos_ == len_) pos_ = len_ = 0;
}

Error InputBuffer::Fill() {
  if (src_ == nullptr) return io::ErrClosed;
  if (eof_) return io::ErrEOF;
  if (pending_) {
    Error err = std::move(pending_);
    pending_ = {};
    if (err == io::ErrEOF) eof_ = true;
    return err;
  }
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  // A full buffer with nothing consumed cannot take more, so the decoder is stuck needing more
  // than the capacity.
  if (len_ == buf_.size()) return ErrBufferFull;
  for (int empty = 0; empty < io::kMaxEmptyReads; ++empty) {
    const io::IoResult got = src_->Read(std::span<std::byte>(buf_).subspan(len_));
    // Clamped so a source that reports more bytes than it was offered cannot push len_ past the
    // buffer.
    len_ += std::min(got.n, buf_.size() - len_);
    if (got.err == io::ErrEOF) {
      eof_ = true;
      return got.n > 0 ? Error() : io::ErrEOF;
    }
    if (got.n > 0) {
      pending_ = got.err;
      return {};
    }
    if (got.err) return got.err;
  }
  return io::ErrNoProgress;
}

Error InputBuffer::Need(size_t n) {
  while (len_ - pos_ < n) {
    if (Error err = Fill()) {
      if (err == io::ErrEOF) return Empty() ? io::ErrEOF : io::ErrUnexpectedEOF;
      return err;
    }
  }
  return {};
}

Error InputBuffer::ReadExact(std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (Empty()) {
      if (Error err = Fill()) {
        if (err == io::ErrEOF) return done == 0 ? io::ErrEOF : io::ErrUnexpectedEOF;
        return err;
      }
    }
    const std::span<const std::byte> have = Data();
    const size_t take = std::min(have.size(), out.size() - done);
    std::memcpy(out.data() + done, have.data(), take);
    Consume(take);
    done += take;
  }
  return {};
}

}  // namespace qv::archive::codec

#include "archive/format/rar/huffman/bit_reader.h"

#include <cstring>
#include <span>

namespace qv::archive::rar::huffman {
namespace {
constexpr size_t kChunk = 64 * 1024;
// Zeros after the data, so Peek never reads outside the buffer even when the
// position has run past the end.
constexpr size_t kPad = 2 * BitReader::kLookahead + 16;
}  // namespace

BitReader::BitReader(io::Reader& in, std::vector<uint8_t>& buffer) : in_(in), buf_(buffer) {
  if (buf_.size() != kChunk + kPad) buf_.assign(kChunk + kPad, 0);
  std::memset(buf_.data(), 0, kPad);
}

Error BitReader::Refill() {
  const size_t used = static_cast<size_t>(bit_ >> 3);
  if (used > len_) return {};  // already past the end; Overrun reports it
  std::memmove(buf_.data(), buf_.data() + used, len_ - used);
  len_ -= used;
  base_ += used;
  bit_ -= uint64_t{used} * 8;
  int idle = 0;
  while (len_ < kLookahead && !eof_) {
    const io::IoResult r =
        in_.Read(std::span<std::byte>(reinterpret_cast<std::byte*>(buf_.data() + len_), kChunk - len_));
    len_ += r.n;
    if (r.err == io::ErrEOF) {
      eof_ = true;
    } else if (r.err) {
      eof_ = true;
      err_ = r.err;
    } else if (r.n == 0 && ++idle >= 100) {
      eof_ = true;
      err_ = io::ErrNoProgress;
    }
  }
  std::memset(buf_.data() + len_, 0, buf_.size() - len_);
  return Fill();
}

}  // namespace qv::archive::rar::huffman

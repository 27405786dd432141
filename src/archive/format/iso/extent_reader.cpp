#include "archive/format/iso/extent_reader.h"

#include <algorithm>

#include "archive/cut.h"

namespace qv::archive::iso::detail {

io::IoResult ExtentReader::Read(std::span<std::byte> p) {
  if (p.empty()) return {0, {}};
  while (index_ < extents_.size() && pos_ >= extents_[index_].length) {
    ++index_;
    pos_ = 0;
  }
  if (index_ >= extents_.size()) return {0, io::ErrEOF};
  const Extent& e = extents_[index_];
  const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(p.size()), e.length - pos_));
  io::IoResult got = ra_.ReadAt(p.first(want), e.off + pos_);
  pos_ += static_cast<int64_t>(got.n);
  // An end of data inside the ranges: the image was cut, or shrank since
  // they were checked against it.
  if (IsCut(got.err)) got.err = cut_ ? cut_ : io::ErrUnexpectedEOF;
  if (got.err) return got;
  return {got.n, {}};
}

}  // namespace qv::archive::iso::detail

#include "archive/format/cab/window.h"

#include <algorithm>
#include <cstring>

namespace qv::archive::cab {

io::IoResult readWindow::readAt(std::span<std::byte> dst, int64_t off) {
  if (dst.empty()) return {};
  if (off < 0) return io::ReadFullAt(ra_, dst, off);
  std::lock_guard lock(mu_);
  const int64_t end = start_ + static_cast<int64_t>(len_);
  const auto n = static_cast<int64_t>(dst.size());
  if (start_ >= 0 && off >= start_ && off <= end && n <= end - off) {
    std::memcpy(dst.data(), buf_.data() + (off - start_), dst.size());
    return {dst.size(), {}};
  }
  if (dst.size() >= kWindowSize) return io::ReadFullAt(ra_, dst, off);
  // Reading on from the window's end (or inside it) is a pass through the
  // file; anything else is a jump, and may be followed by another.
  const bool onward = start_ >= 0 && off >= start_ && off <= end;
  const size_t want = std::max(onward ? kWindowSize : kProbeSize, dst.size());
  if (buf_.size() < want) buf_.resize(want);
  const io::IoResult got = io::ReadFullAt(ra_, std::span(buf_).first(want), off);
  start_ = off;
  len_ = got.n;
  const size_t give = std::min(got.n, dst.size());
  std::memcpy(dst.data(), buf_.data(), give);
  if (give == dst.size()) return {give, {}};
  // The file ended (or the read failed) before the bytes asked for.
  return {give, got.err ? got.err : io::ErrUnexpectedEOF};
}

}  // namespace qv::archive::cab

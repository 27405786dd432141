#include "archive/format/cab/window.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv::archive::cab {

io::IoResult readWindow::readAt(std::span<std::byte> dst, int64_t off) {
  if (dst.empty()) return {};
  if (off < 0) return io::ReadFullAt(ra_, dst, off);
  std::lock_guard lock(mu_);
  const int64_t end = start_ + static_cast<int64_t>(len_);
  const auto n = static_cast<int64_t>(dst.size());
  const int64_t lastStart = from_;
  const int64_t lastEnd = next_;
  from_ = off;
  next_ = n <= INT64_MAX - off ? off + n : -1;
  if (start_ >= 0 && off >= start_ && off <= end && n <= end - off) {
    std::memcpy(dst.data(), buf_.get() + (off - start_), dst.size());
    return {dst.size(), {}};
  }
  if (dst.size() >= kWindowSize) return io::ReadFullAt(ra_, dst, off);
  // Reading on from a window's end (or from inside it) is a pass through
  // the file when that window was itself read on, or when the read goes on
  // from the last one (a block's data after its header, a file record
  // inside the read that took the one before with its name); anything
  // else is a jump, and may be followed by another. A header read crossing
  // the end of a jump's piece is one more jump of the walk, not a pass.
  const bool inside = start_ >= 0 && off >= start_ && off <= end;
  const bool follows = lastStart >= 0 && off >= lastStart && off <= lastEnd;
  const bool onward = inside && (pass_ || follows);
  if (!onward) {
    // Measured from where the last read ended, a jump is the length of the
    // data passed over, which is what reading through it would copy.
    const bool isShort = lastEnd >= 0 && off >= lastEnd && off - lastEnd <= static_cast<int64_t>(kShortJump);
    jumpSize_ = isShort ? std::min(2 * jumpSize_, kWindowSize) : kProbeSize;
  }
  if (onward) passSize_ = pass_ ? std::min(2 * passSize_, kWindowSize) : kPassStart;
  pass_ = onward;
  const size_t want = std::max(onward ? passSize_ : jumpSize_, dst.size());
  // One allocation, never filled but by reads: its pages cost memory only
  // once a read reaches them.
  if (!buf_) buf_ = std::make_unique_for_overwrite<std::byte[]>(kWindowSize);
  const io::IoResult got = io::ReadFullAt(ra_, std::span(buf_.get(), want), off);
  start_ = off;
  len_ = got.n;
  const size_t give = std::min(got.n, dst.size());
  std::memcpy(dst.data(), buf_.get(), give);
  if (give == dst.size()) return {give, {}};
  // The file ended (or the read failed) before the bytes asked for.
  return {give, got.err ? got.err : io::ErrUnexpectedEOF};
}

}  // namespace qv::archive::cab

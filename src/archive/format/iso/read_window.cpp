/*
 * Serves small reads inside the image from one buffered window of up to kBytes, which is refilled
 * at the asked offset whenever it misses.
 */
#include "archive/format/iso/read_window.h"

#include <algorithm>
#include <cstring>

namespace qv::archive::iso::detail {

io::IoResult ReadWindow::ReadAt(std::span<std::byte> p, int64_t off) {
  const auto n = static_cast<int64_t>(p.size());
  if (p.empty() || off < 0 || n > static_cast<int64_t>(kBytes) || off > size_ - n) return ra_.ReadAt(p, off);
  // An empty window never holds a range, whether fresh or cleared after a failed refill, because
  // its size minus n is negative.
  const bool held = off >= start_ && off - start_ <= static_cast<int64_t>(buf_.size()) - n;
  if (!held) {
    buf_.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBytes), size_ - off)));
    if (io::ReadFullAt(ra_, buf_, off).err) {
      buf_.clear();
      return ra_.ReadAt(p, off);
    }
    start_ = off;
  }
  std::memcpy(p.data(), buf_.data() + (off - start_), p.size());
  return {p.size(), {}};
}

}  // namespace qv::archive::iso::detail

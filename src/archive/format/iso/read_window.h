// Positional reads of the image through one window of its bytes, for the
// walk: directories, and the continuation areas of their records, mostly
// lie one after another, and a system call for each of them cost more than
// parsing them. Internal to the iso module.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/io.h"

namespace qv::archive::iso::detail {

class ReadWindow final : public io::ReaderAt {
 public:
  // A window of 64 KiB: 32 blocks of a DVD, beyond which a directory or a
  // read of file data is rare enough to go straight to the image.
  static constexpr size_t kBytes = size_t{64} << 10;

  // Reads ra, whose first `size` bytes are the image; both outlive this.
  ReadWindow(io::ReaderAt& ra, int64_t size) : ra_(ra), size_(size) {}

  // As ra.ReadAt. A range inside the image and smaller than the window is
  // served from the window, which is refilled from `off` when it does not
  // hold the range; anything else (and a refill that fails) is read from the
  // image as asked, so errors and short reads are the image's own.
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override;

 private:
  io::ReaderAt& ra_;
  int64_t size_;
  std::vector<std::byte> buf_;  // the image's bytes from start_
  int64_t start_ = 0;
};

}  // namespace qv::archive::iso::detail

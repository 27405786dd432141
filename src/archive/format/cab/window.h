// Positional reads of one cabinet through a window of its bytes. Its tables
// and, in a pass over a folder, its block headers and data lie one after
// another, so one system call serves many small reads. A read that jumps
// past the window (a walk over block headers alone) takes only a small
// piece, so passing over long data costs no copy of it; while the jumps stay
// short (headers of small blocks) each takes twice the piece the last one
// took, so a walk over thousands of small blocks costs a few system calls.
//
// Safe to share between threads: one lock guards the window.
//
// Only this folder includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "base/io.h"

namespace qv::archive::cab {

// Enough for a few dozen data blocks per read, little against the memory of
// a pass.
inline constexpr size_t kWindowSize = 1 << 20;
// What the first read of a pass takes; each read on takes twice the last,
// up to the window, so a pass through a cabinet's tables alone reads (and
// brings into memory) about what they hold, and a long pass soon reads
// windows.
inline constexpr size_t kPassStart = 64 << 10;
// What a read that does not follow the window takes.
inline constexpr size_t kProbeSize = 512;
// A jump over at most this many bytes past the end of the read before it is
// short. A system call costs about what copying 7 KiB from the page cache
// does, so taking in the data of blocks this short with their headers costs
// less than a probe for each header would.
inline constexpr size_t kShortJump = 4 << 10;

class readWindow {
 public:
  explicit readWindow(io::ReaderAt& ra) : ra_(ra) {}

  // ReadFullAt's contract: dst.size() bytes at off unless the file ends or
  // the read fails first.
  io::IoResult readAt(std::span<std::byte> dst, int64_t off);

 private:
  io::ReaderAt& ra_;
  std::mutex mu_;
  std::unique_ptr<std::byte[]> buf_;  // kWindowSize bytes once the first read needs them
  int64_t start_ = -1;  // where buf_'s first len_ bytes lie in the file
  size_t len_ = 0;
  size_t jumpSize_ = kProbeSize;  // what the next jump takes
  size_t passSize_ = kPassStart;  // what the last read of a pass took
  bool pass_ = false;             // the window was read on from the one before
  int64_t from_ = -1;             // where the last read asked for started
  int64_t next_ = -1;             // and where it ended
};

}  // namespace qv::archive::cab

// Local headers and the data of small members, read through one read-ahead
// while members are opened in the order they lie in the archive, as a test
// or an extraction of the whole archive does: one read of a chunk ahead of
// the workers instead of a positional read or two per member. Internal to
// the zip module.
//
// The window only moves forward. It starts, and jumps ahead, at a request
// that begins where an earlier one ended (the next local header after a
// member's data); it reads on up to one chunk past what it holds for such a
// request. Everything else (a member opened out of order, a worker fallen
// behind by more than the window keeps, a large piece, a read that failed)
// is left to the caller's positional read, so members opened at random cost
// what they did without the window.
//
// Threads: any call from any thread; one lock covers the window, and a
// request that waits for the read-ahead holds it meanwhile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/io.h"

namespace qv::archive::zip {

class LocalWindow {
 public:
  // The largest request the window serves.
  static constexpr int64_t kMaxPiece = 64 * 1024;

  LocalWindow(io::ReaderAt& ra, int64_t size) : ra_(ra), size_(size) {}
  ~LocalWindow() { Close(); }
  LocalWindow(const LocalWindow&) = delete;
  LocalWindow& operator=(const LocalWindow&) = delete;

  // Fills dst with the bytes at off and returns true, or returns false and
  // leaves dst to the caller. Either way the request's end counts as a place
  // where the next request may begin.
  bool Read(std::span<std::byte> dst, int64_t off);
  // Data that was not read through the window ends at end.
  void Ended(int64_t end);
  // Stops the read-ahead; every later request is the caller's.
  void Close();

 private:
  struct Chunk {
    int64_t off = 0;
    size_t n = 0;
    std::unique_ptr<std::byte[]> buf;
  };

  void NoteEnd(int64_t end);
  bool Follows(int64_t off) const;
  void Stop();
  bool Restart(int64_t off);
  bool Advance(int64_t end);
  void Copy(std::span<std::byte> dst, int64_t off) const;

  io::ReaderAt& ra_;
  const int64_t size_;

  std::mutex mu_;
  io::ReadCloserPtr ahead_;  // null while the window is not running
  std::deque<Chunk> chunks_;  // in file order, contiguous, ending at pos_
  std::vector<std::unique_ptr<std::byte[]>> spare_;
  int64_t pos_ = 0;          // where the read-ahead goes on
  bool exhausted_ = false;   // the read-ahead reached the end of the input
  bool closed_ = false;
  // Where the latest requests ended: enough for every worker's last one.
  std::array<int64_t, 32> ends_{};
  size_t nEnds_ = 0;
};

}  // namespace qv::archive::zip

// Where a zstd or LZ4 stream ends, told from its frame and block headers
// alone: every block says how many bytes it takes, so a walk from header to
// header finds a cut file (a block running past the end) or bytes after the
// last frame without decoding anything. The listing of a one-entry stream
// relies on it to know the stream is whole.
//
// Internal to the stream module. Reads positionally; safe on any thread
// that may read the input.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::stream {

struct FrameWalk {
  // Empty: the frames end exactly where the file does. Else what is wrong
  // (matches ErrCorrupt); `cut` when the file ends inside a frame.
  Error damage;
  bool cut = false;
  // The decoded size the frames declare, summed; -1 when a frame declares
  // none or the walk failed.
  int64_t size = -1;
};

FrameWalk walkZstd(io::ReaderAt& in, int64_t file_size);
FrameWalk walkLz4(io::ReaderAt& in, int64_t file_size);

}  // namespace qv::archive::stream

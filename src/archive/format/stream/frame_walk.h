// Where a zstd or LZ4 stream ends, told from its frame and block headers
// alone: every block says how many bytes it takes, so a walk from header to
// header finds a cut file (a block running past the end) or bytes after the
// last frame without decoding anything. The listing of a one-entry stream
// relies on it to know the stream is whole.
//
// Internal to the stream module. Reads positionally; safe on any thread
// that may read the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
// Current and legacy LZ4 frames alike, in any order.
FrameWalk walkLz4(io::ReaderAt& in, int64_t file_size);

// What a zstd frame header's descriptor byte says of the fields after it:
// the window byte (none for a single segment), the dictionary ID and the
// content size, in that order.
struct ZstdDescriptor {
  bool reserved = false;  // a bit that must be zero is set
  bool checksum = false;  // a 4-byte checksum follows the last block
  size_t window = 0;
  size_t dict = 0;
  size_t content_size = 0;  // 0: the frame declares none

  size_t FieldsSize() const { return window + dict + content_size; }
};
ZstdDescriptor zstdDescriptor(uint8_t d);
// The content size held in the descriptor's size field (little-endian,
// content_size bytes); -1 when none is declared or it is beyond belief.
int64_t zstdContentSize(const ZstdDescriptor& d, std::span<const uint8_t> field);

}  // namespace qv::archive::stream

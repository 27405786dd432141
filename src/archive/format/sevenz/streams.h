// Small streams the folder decoder is built from: a pack stream read
// positionally from the archive, a decoder that owns the stream it reads, a
// stream cut to an exact length, and Brotli data with or without the frame
// headers some 7z writers put before each frame.
#pragma once

#include <cstdint>

#include "base/io.h"
#include "base/result.h"

namespace qv::archive::sevenz {

// Bytes [off, off+n) of in, read forward. Does not own in.
io::ReadCloserPtr NewPackReader(io::ReaderAt& in, int64_t off, int64_t n);

// dec reads from src; the result owns both and closes dec, then src.
Result<io::ReadCloserPtr> OwnSource(io::ReadCloserPtr src, io::ReadCloserPtr dec);

// Exactly n bytes of r, then ErrEOF without reading further; an earlier end
// of r is io::ErrUnexpectedEOF.
Result<io::ReadCloserPtr> LimitExact(io::ReadCloserPtr r, uint64_t n);

// Brotli frames, each led by a 16-byte skippable-frame header (magic
// 0x184D2A50, "BR"), or one plain Brotli stream.
Result<io::ReadCloserPtr> NewBrotliFrames(io::ReadCloserPtr in);

// A stream that is empty from the start.
io::ReadCloserPtr NewEmptyReader();

}  // namespace qv::archive::sevenz

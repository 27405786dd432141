// A reader that runs another reader's Read calls on a thread of its own, a
// few chunks ahead of whoever consumes it. Decoding a compressed stream then
// overlaps with the work done on its bytes: the files of a tar.gz are
// written while the next ones are inflated, as `gzip -d | tar x` does with
// two processes.
//
// The bytes and the error are exactly the inner reader's, in order; the
// error comes after every byte read before it. The thread starts at the
// first Read (a reader never read costs no thread) and stops, at the latest,
// in Close or the destructor, which wait for it. At most `depth` chunks of
// `chunk` bytes are held.
//
// Threads: the ReadAhead belongs to one consumer thread, as any reader. The
// inner reader is used by the read-ahead thread alone until it has stopped,
// then closed by Close.
#pragma once

#include <cstddef>
#include <memory>

#include "base/io.h"

namespace qv::parallel {

// A megabyte queued is slack enough for decoding and consuming to even out
// their pace; more only raises the peak memory of a slow consumer.
inline constexpr size_t kReadAheadChunk = 256 * 1024;
inline constexpr size_t kReadAheadDepth = 4;

io::ReadCloserPtr NewReadAhead(io::ReadCloserPtr inner, size_t chunk = kReadAheadChunk,
                               size_t depth = kReadAheadDepth);

}  // namespace qv::parallel

// The "deflate" codec: raw DEFLATE (RFC 1951, no zlib or gzip framing), as
// ZIP members carry it.
//
// Decoders are reused: a reader takes an idle decoder from the process-wide
// ReaderPool and returns it there on Close, so extracting many small members
// does not build a window and tables for each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/params.h"
#include "archive/registry.h"
#include "base/idle_pool.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec::deflate {

// A DEFLATE decoder that can be moved onto a new source. Close lets go of
// the source (it is never closed); the decoder may then be Reset onto
// another source.
class Decoder : public io::ReadCloser {
 public:
  virtual Error Reset(io::Reader& source) = 0;
};

// Idle decoders, shared by every thread. A cache: taking from an empty pool
// gives nothing, and it keeps at most kMaxIdleReaders decoders (the rest are
// freed).
inline constexpr size_t kMaxIdleReaders = 64;
using ReaderPool = IdlePool<std::unique_ptr<Decoder>>;

// The process-wide pool that NewReader draws from.
ReaderPool& Pool();

// A stream whose decoded size the caller knows ("raw_size", as a ZIP member
// records it) and is at most kWholeDecodeLimit is read whole and decoded in
// one call, which is about twice as fast; "packed_size", when known, sizes
// the input buffer. Its bytes and errors are those of the streaming decoder.
// The limit keeps the two buffers such a reader holds (about twice the
// limit) small beside the reading estimate's 256 KiB decoder for every
// worker of an extraction.
inline constexpr int64_t kWholeDecodeLimit = 1024 * 1024;

// A decoder on source, from the pool when one is idle there (a decoder whose
// Reset fails is dropped and a fresh one made instead). Reading after Close
// fails with io::ErrClosed: the decoder may already serve another reader.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
// "level": absent 6; 0 or less stored blocks (0); 9 or more 9.
Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params& p);
// Reading 256 KiB; writing by the raw "level" (absent 6): up to 1 512 KiB,
// 2..6 1 MiB, 7 and above 2 MiB.
int64_t MemoryFor(const Params& p, bool for_writing);

archive::Codec CodecRecord();

}  // namespace qv::archive::codec::deflate

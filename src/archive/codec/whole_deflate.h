// Raw DEFLATE (RFC 1951) of a whole buffer at once, over libdeflate. When all
// of the input and room for all of the output are at hand, as for a ZIP
// member that fits its writer's memory slot or one read whole for
// extraction, this is markedly faster than zlib's streaming coder at the same
// level and gives output as small or smaller.
//
// The compressed bytes depend only on the input, the level and libdeflate's
// version (not on threads or the machine): both builds link the same
// version, so an archive comes out the same from either.
//
// Compressors are kept in process-wide pools between calls (making one
// allocates and clears several hundred KiB); each thread keeps a
// decompressor of its own until it ends. Every function is safe to call from
// any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace qv::archive::codec::whole {

// Compresses in at level (0 stored blocks .. 9; outside is clamped) into
// out. Gives the compressed size, or 0 when the result does not fit in out:
// a caller that passes a buffer one byte shorter than the input learns in
// the same call whether compressing paid. Fails only for lack of memory.
Result<size_t> Deflate(int level, std::span<const std::byte> in, std::span<std::byte> out);

// The most Deflate can write for n input bytes at any level.
size_t DeflateBound(size_t n);

struct Inflated {
  bool ok = false;    // one complete DEFLATE stream, its output filling out exactly
  size_t used = 0;    // input bytes the stream took (valid when ok)
};
// Decodes one DEFLATE stream from the start of in into out, whose size must
// be the stream's exact decoded size: a stream that is damaged, ends early,
// or decodes to more or fewer bytes is not ok, and the caller should decode
// it again with the streaming decoder to learn which. Fails only for lack of
// memory.
Result<Inflated> Inflate(std::span<const std::byte> in, std::span<std::byte> out);

// CRC-32 (the gzip and ZIP polynomial) of p, continuing from crc, with the
// processor's carry-less multiply where it has one.
uint32_t Crc32(uint32_t crc, std::span<const std::byte> p);

}  // namespace qv::archive::codec::whole

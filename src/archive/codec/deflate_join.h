// Joining complete raw DEFLATE streams (RFC 1951) into one.
//
// A whole-buffer compressor such as libdeflate only makes complete streams:
// its last block carries the final flag, and the stream ends anywhere within
// a byte. To let several of them follow one another as a single stream, each
// but the last is turned into what zlib's sync flush gives: its final flag
// cleared and an empty stored block appended, which ends the data on a byte
// boundary. The next stream's bytes then follow as they are.
//
// Finding the final flag means walking the stream block by block (every
// Huffman-coded block must be decoded to learn where it ends); nothing is
// inflated, so this costs a fraction of compressing the same data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/result.h"

namespace qv::archive::codec::deflate_join {

// "deflate: 이어 붙일 수 없는 스트림"; the stream is damaged, or does not end
// with a final block within the given bytes.
extern const Error ErrBadStream;

// Where a complete stream's last block lies, in bits from the start of its
// first byte (bit 0 is the lowest bit of byte 0).
struct FinalBlock {
  uint64_t header_bit = 0;  // the final flag that starts the last block
  uint64_t end_bit = 0;     // just past the last block's end
};

// Walks the blocks of the stream at the start of stream up to its final
// block. ErrBadStream when it is damaged or runs past the end of stream.
Result<FinalBlock> FindFinalBlock(std::span<const std::byte> stream);

// The most ContinueStream adds to a stream.
inline constexpr size_t kContinueSlack = 5;

// Rewrites the complete stream in buf's first len bytes so that another
// stream may follow it: the final flag cleared, then an empty stored block.
// buf must have room for len + kContinueSlack bytes. Gives the new length.
Result<size_t> ContinueStream(std::span<std::byte> buf, size_t len);

}  // namespace qv::archive::codec::deflate_join

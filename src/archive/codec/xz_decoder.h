// XzDecoder: .xz data decoded block by block with liblzma's block, index
// and stream-flag coders rather than its whole-stream decoder, so that the
// end of every block whose check passed is known as it comes: a damaged
// later block leaves the bytes of the earlier ones confirmed
// (CheckedExtent). Each stream's index and footer are checked against the
// blocks as read, as the whole-stream decoder does; what may follow a
// stream is read as xz itself reads a file (trailer.h).
//
// A block under check type none (or a check this liblzma cannot compute)
// ends confirmed by nothing but its own structure; its bytes are confirmed
// only by the stream's end, once the index has matched every block's sizes.
//
// Given more than one thread, a stream whose first block header holds both
// sizes (as multi-threaded writers put them) is handed, from that block
// on, to liblzma's threaded decoder, which decodes several blocks at once
// and checks the index itself; XzBlocks places the block ends in its
// output, so the bytes are confirmed as above. Other streams stay here.
#pragma once

#include <lzma.h>

#include <array>
#include <cstdint>
#include <span>

#include "archive/codec/stream_decoder.h"
#include "archive/codec/xz_blocks.h"
#include "base/error.h"
#include "base/result.h"

namespace qv::archive::codec::xz {

class XzDecoder final : public StreamDecoder {
 public:
  // memlimit: the most memory a block's filters may ask for, and, with
  // threads above 1, all the threaded decoder's blocks together. Input is
  // read through a 64 KiB buffer.
  XzDecoder(io::Reader& source, uint64_t memlimit, uint32_t threads = 1);
  ~XzDecoder() override;

  // Reads and checks the first stream's header, so that data which is no
  // xz stream fails before the first Read.
  Error Start();

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) override;
  Result<bool> NextStream() override;
  void Release() override;

 private:
  // The part of a stream the next input byte belongs to.
  enum class Part { kStreamHeader, kBlockHeader, kBlock, kIndex, kFooter, kThreaded, kEnded };

  Step StreamHeader(std::span<const std::byte> in);
  Step BlockHeader(std::span<const std::byte> in);
  Step Block(std::span<const std::byte> in, std::span<std::byte> out);
  Step Index(std::span<const std::byte> in);
  Step Footer(std::span<const std::byte> in);
  // Hands the stream to the threaded decoder at its first block, whose
  // header is in head_; false when that decoder cannot be set up.
  bool StartThreaded();
  Step Threaded(std::span<const std::byte> in, std::span<std::byte> out);
  // Copies input into head_ until it holds `want` bytes; returns how many
  // it took.
  size_t Gather(std::span<const std::byte> in, size_t want);
  Error LibraryError(lzma_ret rc, uint64_t memusage = 0) const;

  uint64_t memlimit_;
  uint32_t threads_;
  Part part_ = Part::kStreamHeader;
  // A stream header, block header or stream footer as it is gathered.
  std::array<uint8_t, LZMA_BLOCK_HEADER_SIZE_MAX> head_{};
  size_t have_ = 0;
  size_t want_ = 0;
  lzma_stream_flags flags_{};  // the current stream's header
  lzma_block block_{};         // the block being decoded; liblzma writes its sizes
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters_{};
  lzma_stream strm_ = LZMA_STREAM_INIT;
  // The current stream's blocks as read, which its index must match.
  lzma_index_hash* index_ = nullptr;
  // The current stream's header as read, which the threaded decoder is
  // given first; blocks of the stream read here so far.
  std::array<uint8_t, LZMA_STREAM_HEADER_SIZE> streamHead_{};
  uint64_t blocks_ = 0;
  // The threaded decoder, its output in the current stream, and the walk
  // that places its block ends.
  lzma_stream mt_ = LZMA_STREAM_INIT;
  uint64_t mtMade_ = 0;
  XzBlocks layout_;
};

}  // namespace qv::archive::codec::xz

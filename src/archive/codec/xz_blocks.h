// XzBlocks: follows the layout of one .xz stream over the bytes that
// liblzma's threaded decoder takes, from just after a block header on, so
// that the decoded offset where each block ends is known before the decoder
// gives out bytes past it. The threaded decoder gives out a block's bytes
// only once the block before it passed its check, and reaches the index
// only once every block did: those two facts, placed by this walk, are what
// confirms the bytes (CheckedExtent) as the block-by-block decoder would.
//
// Internal to the xz decoder. One thread.
#pragma once

#include <lzma.h>

#include <array>
#include <cstdint>
#include <deque>
#include <span>

namespace qv::archive::codec::xz {

// The first byte of an index, where a block header would begin.
inline constexpr uint8_t kIndexIndicator = 0x00;

class XzBlocks {
 public:
  // A stream under `check`, whose first block's header (with both sizes)
  // was just read: its body (compressed data, padding, check) of `body`
  // bytes comes next, and decodes to `out` bytes.
  void Start(lzma_check check, uint64_t body, uint64_t out);

  // How many bytes of `in` the decoder may take in one call, so that it
  // never meets a block header this walk has not seen by the call's end.
  size_t Limit(std::span<const std::byte> in) const;
  // The bytes the decoder took.
  void Took(std::span<const std::byte> in);

  // Decoded offsets from the stream's start where blocks seen so far end,
  // the first not yet passed by the output first.
  std::deque<uint64_t>& Ends() { return ends_; }
  // The decoder took a byte of the index: every block passed.
  bool AtIndex() const { return part_ == Part::kIndex; }

 private:
  enum class Part { kBody, kHeader, kIndex, kLost };

  // Ends the walk over a block header gathered whole.
  void Header();

  Part part_ = Part::kLost;
  lzma_check check_ = LZMA_CHECK_NONE;
  uint64_t skip_ = 0;     // body bytes left
  uint64_t decoded_ = 0;  // the end of the last block seen
  std::array<uint8_t, LZMA_BLOCK_HEADER_SIZE_MAX> head_{};
  size_t have_ = 0;
  size_t want_ = 0;
  std::deque<uint64_t> ends_;
};

}  // namespace qv::archive::codec::xz

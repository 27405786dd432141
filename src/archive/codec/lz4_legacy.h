// The blocks of one legacy LZ4 frame (lz4_frames.h), from just after its
// magic to what ends it: the end of the input, or the magic of a next frame,
// which is left unread for the caller. Nothing in the frame is checked, so
// only that clean end confirms its bytes; any other word where a block's
// size belongs is damage, since it cannot be told from a size gone wrong.
//
// Internal to the lz4 decoder; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace qv::archive::codec::lz4 {

class LegacyBlocks {
 public:
  struct Step {
    size_t used = 0;   // input bytes consumed
    size_t made = 0;   // bytes written into out
    bool end = false;  // the frame ended cleanly
    Error err;
  };

  // Gathers a block whole from in, decodes it whole into a buffer of its own
  // and gives its bytes out. in_at is the file offset of in's first byte,
  // for messages. A step that uses and makes nothing needs more input than
  // in holds; with source_ended that is a cut frame.
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended, int64_t in_at);

 private:
  Step Gather(std::span<const std::byte> in, std::span<std::byte> out);
  Step NextWord(std::span<const std::byte> in, bool source_ended, int64_t in_at);
  Error DecodeBlock();
  size_t Give(std::span<std::byte> out);
  void Release();

  bool gathering_ = false;
  size_t block_size_ = 0;  // what the block's size word says
  int64_t block_at_ = 0;   // the file offset of that word
  std::vector<std::byte> block_;
  std::vector<std::byte> decoded_;
  size_t decoded_size_ = 0;
  size_t given_ = 0;
};

}  // namespace qv::archive::codec::lz4

// LzmaDecoder: a StreamDecoder over one liblzma decoder (the classic .lzma
// decoder or the .xz stream decoder), shared by the lzma and xz adapters.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "archive/codec/stream_decoder.h"
#include "base/result.h"

namespace qv::archive::codec {

class LzmaDecoder final : public StreamDecoder {
 public:
  // tag names the codec in messages ("lzma", "xz"); memlimit is the limit
  // the adapter gives liblzma, named when a stream asks for more. Input is
  // read through a 64 KiB buffer.
  LzmaDecoder(io::Reader& source, std::string tag, uint64_t memlimit);
  ~LzmaDecoder() override;

  // The handle, for the adapter to set up with lzma_alone_decoder or
  // lzma_stream_decoder.
  lzma_stream* Stream() { return &strm_; }
  // Runs the decoder over header bytes alone, so a header it refuses fails
  // now. Returns how many bytes it took.
  Result<size_t> Prime(std::span<const std::byte> header);
  // The error for a liblzma return code.
  Error LibraryError(lzma_ret rc);

  // Decides at the end of each stream what may follow it (StreamDecoder::
  // NextStream); true when another stream begins, Stream() set up for it.
  // Without one the data ends with the first stream.
  using FollowFn = std::function<Result<bool>(LzmaDecoder&)>;
  void SetFollow(FollowFn follow) { follow_ = std::move(follow); }

  using StreamDecoder::Input;

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) override;
  void Release() override;
  Result<bool> NextStream() override;

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::string tag_;
  uint64_t memlimit_;
  bool ended_ = false;
  FollowFn follow_;
};

}  // namespace qv::archive::codec

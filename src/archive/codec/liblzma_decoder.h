// LzmaDecoder: a StreamDecoder over one liblzma decoder set up whole by its
// user (the classic .lzma decoder, 7z's raw LZMA methods).
#pragma once

#include <lzma.h>

#include <cstdint>
#include <span>
#include <string>

#include "archive/codec/stream_decoder.h"
#include "base/result.h"

namespace qv::archive::codec {

class LzmaDecoder final : public StreamDecoder {
 public:
  // tag names the codec in messages ("lzma", a 7z method); memlimit is the
  // limit its user gives liblzma, named when a stream asks for more. Input is
  // read through a 64 KiB buffer.
  LzmaDecoder(io::Reader& source, std::string tag, uint64_t memlimit);
  ~LzmaDecoder() override;

  // The handle, for the user to set up with lzma_alone_decoder or
  // lzma_raw_decoder.
  lzma_stream* Stream() { return &strm_; }
  // Runs the decoder over header bytes alone, so a header it refuses fails
  // now. Returns how many bytes it took.
  Result<size_t> Prime(std::span<const std::byte> header);
  // The error for a liblzma return code.
  Error LibraryError(lzma_ret rc);

  using StreamDecoder::Input;

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) override;
  void Release() override;

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::string tag_;
  uint64_t memlimit_;
  bool ended_ = false;
};

}  // namespace qv::archive::codec

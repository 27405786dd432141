#include "archive/codec/liblzma_decoder.h"

#include "archive/codec/liblzma_error.h"
#include "archive/codec/support.h"

namespace qv::archive::codec {

LzmaDecoder::LzmaDecoder(io::Reader& source, std::string tag, uint64_t memlimit)
    : StreamDecoder(source, 64 * 1024), tag_(std::move(tag)), memlimit_(memlimit) {}

LzmaDecoder::~LzmaDecoder() { Release(); }

void LzmaDecoder::Release() { lzma_end(&strm_); }

Error LzmaDecoder::LibraryError(lzma_ret rc) { return LzmaLibraryError(rc, tag_, lzma_memusage(&strm_), memlimit_); }

Result<size_t> LzmaDecoder::Prime(std::span<const std::byte> header) {
  // Some liblzma decoders take no input at all while they have no room for
  // output, so they get a byte of room; a header alone never fills it.
  uint8_t scratch = 0;
  strm_.next_in = reinterpret_cast<const uint8_t*>(header.data());
  strm_.avail_in = header.size();
  strm_.next_out = &scratch;
  strm_.avail_out = 1;
  const lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
  const size_t used = header.size() - strm_.avail_in;
  const bool made = strm_.avail_out == 0;
  strm_.next_in = nullptr;
  strm_.avail_in = 0;
  strm_.next_out = nullptr;
  strm_.avail_out = 0;
  if (rc == LZMA_STREAM_END) {
    ended_ = true;  // a header that declares no data at all
  } else if (rc != LZMA_OK) {
    return LibraryError(rc);
  }
  if (made) return Corrupt(Sprintf("%s: 헤더만으로 데이터가 나왔다", tag_));
  return used;
}

StreamDecoder::Step LzmaDecoder::Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) {
  if (ended_) return {.end = true};
  strm_.next_in = reinterpret_cast<const uint8_t*>(in.data());
  strm_.avail_in = in.size();
  strm_.next_out = reinterpret_cast<uint8_t*>(out.data());
  strm_.avail_out = out.size();
  // LZMA_FINISH tells a decoder of a known-size stream that may carry an end
  // marker that no more input will come.
  const lzma_ret rc = lzma_code(&strm_, source_ended ? LZMA_FINISH : LZMA_RUN);
  Step s{.used = in.size() - strm_.avail_in, .made = out.size() - strm_.avail_out};
  strm_.next_in = nullptr;
  strm_.avail_in = 0;
  strm_.next_out = nullptr;
  strm_.avail_out = 0;
  if (rc == LZMA_STREAM_END) {
    s.end = ended_ = true;
  } else if (rc != LZMA_OK) {
    s.err = LibraryError(rc);
  }
  return s;
}

}  // namespace qv::archive::codec

#include "archive/codec/lz4_legacy.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

#include "archive/codec/lz4_frames.h"
#include "archive/codec/support.h"

namespace qv::archive::codec::lz4 {

static_assert(kLegacyBlockBound == LZ4_COMPRESSBOUND(kLegacyBlockMax));

LegacyBlocks::Step LegacyBlocks::Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended,
                                        int64_t in_at) {
  if (given_ < decoded_size_) return {.made = Give(out)};
  if (gathering_) return Gather(in, out);
  return NextWord(in, source_ended, in_at);
}

LegacyBlocks::Step LegacyBlocks::Gather(std::span<const std::byte> in, std::span<std::byte> out) {
  const size_t take = std::min(in.size(), block_size_ - block_.size());
  block_.insert(block_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
  if (block_.size() < block_size_) return {.used = take};
  gathering_ = false;
  if (Error err = DecodeBlock()) return {.used = take, .err = err};
  return {.used = take, .made = Give(out)};
}

LegacyBlocks::Step LegacyBlocks::NextWord(std::span<const std::byte> in, bool source_ended, int64_t in_at) {
  constexpr size_t kWord = 4;
  if (in.size() < kWord) {
    // The end of the input right after a block ends the frame; a word cut
    // short is a cut frame (the caller reports a step of nothing so).
    if (in.empty() && source_ended) {
      Release();
      return {.end = true};
    }
    return {};
  }
  const uint32_t word = Le32(in);
  if (word <= kLegacyBlockBound) {
    gathering_ = true;
    block_size_ = word;
    block_at_ = in_at;
    block_.clear();
    return {.used = kWord};
  }
  if (BeginsFrame(word)) {
    Release();
    return {.end = true};
  }
  return {.err = Corrupt(Sprintf("lz4: 레거시 프레임의 %d 바이트 위치 값 0x%08x 은 블록 크기의 상한을 넘고 "
                                 "다음 프레임의 시작도 아니다",
                                 in_at, word))};
}

Error LegacyBlocks::DecodeBlock() {
  if (decoded_.size() < kLegacyBlockMax) decoded_.resize(kLegacyBlockMax);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block_.data()),
                                    reinterpret_cast<char*>(decoded_.data()), static_cast<int>(block_size_),
                                    static_cast<int>(kLegacyBlockMax));
  if (n < 0) {
    return Corrupt(Sprintf("lz4: 손상된 데이터: 레거시 프레임의 %d 바이트 위치 블록을 풀 수 없다", block_at_));
  }
  decoded_size_ = static_cast<size_t>(n);
  given_ = 0;
  return {};
}

size_t LegacyBlocks::Give(std::span<std::byte> out) {
  const size_t n = std::min(out.size(), decoded_size_ - given_);
  if (n > 0) std::memcpy(out.data(), decoded_.data() + given_, n);
  given_ += n;
  return n;
}

// A frame's buffers go with it: the next frame may be of the other kind,
// whose decoder holds buffers of its own.
void LegacyBlocks::Release() {
  block_ = {};
  decoded_ = {};
  decoded_size_ = 0;
  given_ = 0;
}

}  // namespace qv::archive::codec::lz4

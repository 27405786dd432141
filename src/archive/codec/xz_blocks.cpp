#include "archive/codec/xz_blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qv::archive::codec::xz {

namespace {

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

}  // namespace

void XzBlocks::Start(lzma_check check, uint64_t body, uint64_t out) {
  check_ = check;
  part_ = Part::kBody;
  skip_ = body;
  decoded_ = out;
  have_ = 0;
  ends_.assign(1, out);
}

size_t XzBlocks::Limit(std::span<const std::byte> in) const {
  size_t at = 0;
  switch (part_) {
    case Part::kIndex:
    case Part::kLost: return kUnlimited;
    case Part::kBody:
      if (skip_ >= in.size()) return kUnlimited;
      at = static_cast<size_t>(skip_);
      break;
    case Part::kHeader:
      // The rest of a header begun in an earlier call.
      if (have_ > 0) return want_ - have_;
      break;
  }
  // The next header, whole, and nothing after it; the index is the end.
  if (at >= in.size()) return kUnlimited;
  const auto first = static_cast<uint8_t>(in[at]);
  if (first == kIndexIndicator) return kUnlimited;
  return at + lzma_block_header_size_decode(first);
}

void XzBlocks::Took(std::span<const std::byte> in) {
  while (!in.empty()) {
    switch (part_) {
      case Part::kIndex:
      case Part::kLost: return;
      case Part::kBody: {
        const auto n = static_cast<size_t>(std::min<uint64_t>(skip_, in.size()));
        skip_ -= n;
        in = in.subspan(n);
        if (skip_ == 0) part_ = Part::kHeader;
        break;
      }
      case Part::kHeader: {
        if (have_ == 0) {
          const auto first = static_cast<uint8_t>(in[0]);
          if (first == kIndexIndicator) {
            part_ = Part::kIndex;
            return;
          }
          want_ = lzma_block_header_size_decode(first);
        }
        const size_t n = std::min(in.size(), want_ - have_);
        std::memcpy(head_.data() + have_, in.data(), n);
        have_ += n;
        in = in.subspan(n);
        if (have_ == want_) Header();
        break;
      }
    }
  }
}

void XzBlocks::Header() {
  have_ = 0;
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
  lzma_block block{};
  block.version = 1;
  block.header_size = static_cast<uint32_t>(want_);
  block.check = check_;
  block.filters = filters.data();
  const bool read = lzma_block_header_decode(&block, nullptr, head_.data()) == LZMA_OK;
  if (read) lzma_filters_free(filters.data(), nullptr);
  // A header the decoder refuses ends the decoding anyway; one without its
  // sizes (decoded on the caller's thread, to an end nothing here can
  // place) leaves the ends before it and then only the stream's end.
  const lzma_vli total = read ? lzma_block_total_size(&block) : 0;
  if (!read || total == 0 || block.uncompressed_size == LZMA_VLI_UNKNOWN) {
    part_ = Part::kLost;
    return;
  }
  decoded_ += block.uncompressed_size;
  ends_.push_back(decoded_);
  skip_ = total - block.header_size;
  part_ = Part::kBody;
}

}  // namespace qv::archive::codec::xz

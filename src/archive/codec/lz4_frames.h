// The four-byte words that begin an LZ4 frame in a file, and the limits of
// the legacy frame (the format kernels and initramfs tools still write: a
// magic, then blocks that each give their compressed size in four bytes,
// with no checksum and no end mark). Shared by the lz4 decoder and the
// stream module's walk over frame headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::archive::codec::lz4 {

inline constexpr uint32_t kFrameMagic = 0x184D2204;
inline constexpr uint32_t kLegacyMagic = 0x184C2102;

// The most bytes a legacy block decodes to, and the largest compressed size
// such a block can have. Every frame magic lies far above the bound, which
// is how a legacy frame's end is told from its next block's size.
inline constexpr size_t kLegacyBlockMax = 8 * 1024 * 1024;
inline constexpr uint32_t kLegacyBlockBound = kLegacyBlockMax + kLegacyBlockMax / 255 + 16;

inline uint32_t Le32(std::span<const std::byte> b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// A frame of data, legacy or current, or a skippable frame (0x184D2A50 to
// 0x184D2A5F).
inline bool BeginsFrame(uint32_t word) {
  return word == kFrameMagic || word == kLegacyMagic || (word & 0xFFFFFFF0U) == 0x184D2A50;
}

// Whether b, shorter than a magic and all the file holds, is the start of
// one: a next frame cut inside its signature.
inline bool BeginsFrameCut(std::span<const std::byte> b) {
  if (b.empty() || b.size() >= 4) return false;
  for (const uint32_t magic : {kFrameMagic, kLegacyMagic, uint32_t{0x184D2A50}}) {
    bool same = true;
    for (size_t i = 0; i < b.size() && same; ++i) {
      const auto want = static_cast<uint8_t>(magic >> (8 * i));
      const auto got = static_cast<uint8_t>(b[i]);
      // A skippable frame's first byte varies in its low four bits.
      same = magic == 0x184D2A50 && i == 0 ? (got & 0xF0) == want : got == want;
    }
    if (same) return true;
  }
  return false;
}

}  // namespace qv::archive::codec::lz4

/*
 * Computes a BLAKE2sp digest. Blake2sp deals each 64-byte block of input in turn to one of eight
 * Blake2s leaves, and its Final hashes the eight leaf digests with a root Blake2s. Blake2s buffers
 * a full block and compresses it only when more data arrives, so that the last block gets the
 * final flag. Update may be called any number of times before one Final.
 */
#include "archive/format/rar/decoder/blake2sp.h"

#include <algorithm>
#include <cstring>

#include "archive/binary.h"

namespace qv::archive::rar {

namespace {

constexpr std::array<uint32_t, 8> kIV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Each row sets the order in which the sixteen message words enter one of the ten rounds that
// Compress runs.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr size_t kLeaves = 8;
constexpr size_t kBlock = 64;

// G only passes 16, 12, 8 or 7 as n, so neither shift reaches 32.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void G(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = Rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = Rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = Rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = Rotr(v[b] ^ v[c], 7);
}

// Leaf i gets node offset i at depth 0. Only leaf 7 is flagged as the last node, so only its final
// compression also inverts v[15].
Blake2s::Params LeafParams(size_t i) {
  Blake2s::Params p;
  p.fanout = kLeaves;
  p.depth = 2;
  p.node_offset = i;
  p.node_depth = 0;
  p.inner_length = 32;
  p.last_node = i == kLeaves - 1;
  return p;
}

}  // namespace

Blake2s::Blake2s(const Params& p) : last_node_(p.last_node) {
  std::array<uint32_t, 8> param{};
  // Byte 0 is the digest length 32, byte 1 a key length of zero, then fanout and depth.
  param[0] = 32u | 0u << 8 | static_cast<uint32_t>(p.fanout) << 16 | static_cast<uint32_t>(p.depth) << 24;
  param[1] = 0;  // leaf length: unlimited
  param[2] = static_cast<uint32_t>(p.node_offset);
  // Bits 32 to 47 of the node offset share this word with node depth and inner length; offset bits
  // above 48 are dropped.
  param[3] = static_cast<uint32_t>((p.node_offset >> 32) & 0xFFFF) | static_cast<uint32_t>(p.node_depth) << 16 |
             static_cast<uint32_t>(p.inner_length) << 24;
  for (size_t i = 0; i < 8; ++i) h_[i] = kIV[i] ^ param[i];
}

void Blake2s::Compress(bool last) {
  uint32_t m[16];
  for (size_t i = 0; i < 16; ++i) m[i] = LE32(buf_.data() + 4 * i);
  uint32_t v[16];
  for (size_t i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIV[i];
  }
  // Update and Final raise total_ before calling Compress, so the counter already includes this
  // block's bytes.
  v[12] ^= static_cast<uint32_t>(total_);
  v[13] ^= static_cast<uint32_t>(total_ >> 32);
  if (last) {
    v[14] = ~v[14];
    if (last_node_) v[15] = ~v[15];
  }
  for (const auto& s : kSigma) {
    G(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    G(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    G(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    G(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    G(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    G(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    G(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    G(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (size_t i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::Update(std::span<const std::byte> data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  while (n > 0) {
    // The block is compressed only once more data follows it: the last one
    // must be compressed with the final flag.
    if (fill_ == kBlock) {
      total_ += kBlock;
      Compress(false);
      fill_ = 0;
    }
    const size_t take = std::min(n, kBlock - fill_);
    std::memcpy(buf_.data() + fill_, p, take);
    fill_ += take;
    p += take;
    n -= take;
  }
}

std::array<uint8_t, 32> Blake2s::Final() {
  // Only real bytes are counted. With 5 bytes left the counter rises by 5, not 64. With no input
  // at all, one all-zero block is compressed with a counter of 0.
  total_ += fill_;
  std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(fill_), buf_.end(), uint8_t{0});
  Compress(true);
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 8; ++i) {
    for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (8 * j));
  }
  return out;
}

Blake2sp::Blake2sp()
    : leaves_{Blake2s(LeafParams(0)), Blake2s(LeafParams(1)), Blake2s(LeafParams(2)), Blake2s(LeafParams(3)),
              Blake2s(LeafParams(4)), Blake2s(LeafParams(5)), Blake2s(LeafParams(6)), Blake2s(LeafParams(7))} {}

void Blake2sp::Update(std::span<const std::byte> data) {
  while (!data.empty()) {
    // At pos_ 130 the data falls in block 2, so leaf 2 takes at most 62 bytes to finish that
    // block; block 9 goes to leaf 1 again.
    const size_t leaf = static_cast<size_t>((pos_ / kBlock) % kLeaves);
    const size_t take = std::min(data.size(), static_cast<size_t>(kBlock - pos_ % kBlock));
    leaves_[leaf].Update(data.first(take));
    data = data.subspan(take);
    pos_ += take;
  }
}

std::array<uint8_t, 32> Blake2sp::Final() {
  Blake2s::Params rp;
  rp.fanout = kLeaves;
  rp.depth = 2;
  rp.node_depth = 1;
  rp.inner_length = 32;
  rp.last_node = true;
  // Node depth 1 and offset 0 mark the root. Fed the eight 32-byte leaf digests in leaf order, it
  // hashes 256 bytes, and its last block gets both final flags.
  Blake2s root(rp);
  for (auto& leaf : leaves_) {
    const std::array<uint8_t, 32> d = leaf.Final();
    root.Update(std::as_bytes(std::span(d)));
  }
  return root.Final();
}

}  // namespace qv::archive::rar

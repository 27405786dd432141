// BLAKE2sp: eight BLAKE2s leaves over interleaved 64-byte blocks and a root
// over their digests, the 32-byte checksum of RAR 5 members.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::archive::rar {

class Blake2s {
 public:
  // A node of a tree hash: the parameter block's fanout, depth, node offset,
  // node depth and inner length; last_node marks the tree's last node.
  struct Params {
    uint8_t fanout = 1, depth = 1;
    uint64_t node_offset = 0;
    uint8_t node_depth = 0, inner_length = 0;
    bool last_node = false;
  };
  Blake2s() : Blake2s(Params{}) {}
  explicit Blake2s(const Params& p);
  void Update(std::span<const std::byte> data);
  std::array<uint8_t, 32> Final();

 private:
  void Compress(bool last);

  std::array<uint32_t, 8> h_{};
  std::array<uint8_t, 64> buf_{};
  size_t fill_ = 0;
  uint64_t total_ = 0;
  bool last_node_ = false;
};

class Blake2sp {
 public:
  Blake2sp();
  void Update(std::span<const std::byte> data);
  std::array<uint8_t, 32> Final();

 private:
  std::array<Blake2s, 8> leaves_;
  uint64_t pos_ = 0;
};

}  // namespace qv::archive::rar

// What the RAR decoder fuzz targets share: the fuzzer's bytes as one packed
// member or two solid ones, and the check that a decode which succeeds wrote
// exactly the declared size.
//
// Byte 0 is the target's control byte (split_bit in it asks for two
// members), bytes 1-3 each member's size (little endian), the rest packed
// data, cut in half between two members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace qv::fuzz {

struct PackedMembers {
  uint8_t ctl = 0;
  uint64_t member_size = 0;
  int count = 1;
  std::string packed;
};

inline std::optional<PackedMembers> ReadPacked(const uint8_t* data, size_t size, uint8_t split_bit) {
  if (size < 4) return std::nullopt;
  PackedMembers m;
  m.ctl = data[0];
  m.member_size = data[1] | (uint64_t{data[2]} << 8) | (uint64_t{data[3]} << 16);
  m.count = (m.ctl & split_bit) != 0 ? 2 : 1;
  m.packed.assign(reinterpret_cast<const char*>(data + 4), size - 4);
  return m;
}

// Calls decode(in, out, solid) for each member, solid from the second on.
template <class Decode>
void DecodeEach(const PackedMembers& m, Decode&& decode) {
  class CountingWriter final : public io::Writer {
   public:
    io::IoResult Write(std::span<const std::byte> p) override {
      total += p.size();
      return {p.size(), {}};
    }
    uint64_t total = 0;
  };
  const size_t half = m.count == 2 ? m.packed.size() / 2 : m.packed.size();
  for (int i = 0; i < m.count; ++i) {
    io::BytesReader in(i == 0 ? m.packed.substr(0, half) : m.packed.substr(half));
    CountingWriter out;
    const Error err = decode(in, out, i > 0);
    if (!err && out.total != m.member_size) __builtin_trap();  // success means exactly the size
  }
}

}  // namespace qv::fuzz

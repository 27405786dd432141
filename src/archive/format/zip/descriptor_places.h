// Where the data of a stored member that leaves its sizes to a data
// descriptor may end: the places whose bytes read as a descriptor giving
// the length of the data before them, as the search from the data's start
// tests each byte (the length field, at its place with or without the
// descriptor's signature). Found for the data of every local header at once,
// in one pass over the input, so searches from many members, or from one
// member again with other ends in mind, cost no more passes over the bytes.
// Internal to the zip module.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

struct DescriptorPlace {
  int64_t at = 0;    // where the descriptor would begin
  uint32_t crc = 0;  // the CRC-32 of the data from its start up to `at`
};

class DescriptorPlaces {
 public:
  // One pass over the `size` bytes of the input.
  static Result<DescriptorPlaces> Find(const Context& ctx, io::ReaderAt& ra, int64_t size);

  // The places, in order, for the data that begins at `start`; nothing when
  // no local header's data begins there.
  std::optional<std::vector<DescriptorPlace>> For(int64_t start) const;

 private:
  struct Start {
    int64_t at = 0;
    uint32_t crc = 0;  // of the input's bytes before it
  };
  struct Place {
    int64_t start = 0;  // of the data it would end
    int64_t at = 0;
    uint32_t crc = 0;  // of the input's bytes before it
  };
  std::vector<Start> starts_;  // by `at`
  std::vector<Place> places_;  // by start, then by `at`
};

}  // namespace qv::archive::zip

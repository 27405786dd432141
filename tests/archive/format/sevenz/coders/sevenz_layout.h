// Just enough of the 7z container to cut coder streams out of small
// archives made by 7zz with an uncompressed header (-mhc=off): each folder's
// coders and packed streams. Test-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::archive::sevenz::coders::testing {

struct Coder {
  uint64_t id = 0;
  uint64_t num_in = 1;   // streams the decoder reads
  uint64_t num_out = 1;  // streams it writes
  std::string props;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::string> pack_streams;  // the bytes of each packed stream
  std::vector<std::pair<uint64_t, uint64_t>> bind_pairs;  // (in index, out index)
  std::vector<uint64_t> packed;                           // in index of each packed stream
  std::vector<uint64_t> unpack_sizes;                     // one per out stream

  // The packed stream that feeds the decoder input `in_index`, following
  // Copy coders; nullopt when something else is in the way.
  std::optional<std::string> StreamFor(uint64_t in_index) const;
  // The size of the folder's final output: the out stream no pair binds.
  uint64_t Size() const;
};

struct Layout {
  std::vector<Folder> folders;
  // The folder whose output has this size (the tests give each input a
  // size of its own); nullptr when none has.
  const Folder* BySize(uint64_t size) const;
};

// nullopt when the archive is not one this parser understands.
std::optional<Layout> ParseLayout(const std::string& archive);

}  // namespace qv::archive::sevenz::coders::testing

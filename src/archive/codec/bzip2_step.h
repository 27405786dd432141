// One call of libbzip2's decoder: shared by the bzip2 codec and the ZIP
// reader's search for where a bzip2 member's data ends.
#pragma once

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <span>

namespace qv::archive::codec {

struct Bzip2Step {
  size_t used = 0;  // input bytes taken
  size_t made = 0;  // bytes written into out
  int rc = BZ_OK;   // the library's answer
};

// Decodes from in into out, as much of each as the library's counters hold.
inline Bzip2Step Bzip2Decompress(bz_stream& bz, std::span<const std::byte> in, std::span<std::byte> out) {
  const size_t give_in = std::min<size_t>(in.size(), UINT_MAX);
  const size_t give_out = std::min<size_t>(out.size(), UINT_MAX);
  // The library takes its input through a pointer to non-const; it never
  // writes there.
  bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  bz.avail_in = static_cast<unsigned>(give_in);
  bz.next_out = reinterpret_cast<char*>(out.data());
  bz.avail_out = static_cast<unsigned>(give_out);
  const int rc = BZ2_bzDecompress(&bz);
  return {.used = give_in - bz.avail_in, .made = give_out - bz.avail_out, .rc = rc};
}

}  // namespace qv::archive::codec

// Helpers shared by the 7z coder fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/io.h"

namespace qv::archive::sevenz::coders::fuzz {

// Reads r to its end (or a cap) in reads of `chunk` bytes; aborts on a read
// that claims more than it was given. Returns the bytes read.
inline std::string DrainCoder(io::Reader& r, size_t chunk) {
  std::vector<std::byte> buf(chunk == 0 ? 1 : chunk);
  std::string out;
  for (int empty = 0; empty < 1000;) {
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    out.append(reinterpret_cast<const char*>(buf.data()), got.n);
    if (got.err || out.size() > (16u << 20)) return out;
    if (got.n == 0) empty++;
  }
  std::abort();  // a coder that neither gives bytes nor ends
}

inline uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

inline io::ReadCloserPtr Bytes(const uint8_t* p, size_t n) {
  return std::make_unique<io::BytesReader>(std::string(reinterpret_cast<const char*>(p), n));
}

}  // namespace qv::archive::sevenz::coders::fuzz

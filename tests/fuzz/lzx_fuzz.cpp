// The LZX decoder alone over arbitrary bit sources. Every frame must end in
// its bytes or an error, never read or write outside the window, the tables
// or the source, and never allocate beyond the window and tables.
//
// Byte 0 picks the window bits (15 + byte % 7); byte 1 the number of frame
// sizes that follow (1 + byte % 8), each two bytes little-endian (sizes above
// 32768 test the refusal); the rest is the bit source. The frame sizes are
// used in turn until the decoder fails, handed the source in one piece and
// cut back behind its read position as a folder stream does.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "archive/format/cab/lzx/lzx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::archive::cab;
  if (size < 2) return 0;
  const int bits = 15 + data[0] % 7;
  const size_t count = 1 + data[1] % 8;
  if (size < 2 + 2 * count) return 0;
  std::vector<size_t> frames;
  for (size_t i = 0; i < count; i++) frames.push_back(size_t(data[2 + 2 * i]) | size_t(data[3 + 2 * i]) << 8);
  const size_t head = 2 + 2 * count;

  auto dec = newLZXDecoder(bits);
  if (!dec.ok()) std::abort();  // every size chosen here is valid
  lzxBits src;
  src.src.assign(reinterpret_cast<const std::byte*>(data + head), reinterpret_cast<const std::byte*>(data + size));
  // Frames whose bytes a long match already produced read nothing, so the
  // loop ends on an output budget as well as on the first error.
  std::vector<std::byte> buf(lzxDecoder::kMaxFrame + 1);
  size_t budget = 4u << 20;
  for (size_t i = 0; i < 4096 && budget > 0; i++) {
    // Any size above the largest frame stands for all of them: it is refused.
    const size_t n = std::min<size_t>(frames[i % frames.size()], lzxDecoder::kMaxFrame + 1);
    const size_t before = src.pos;
    if ((*dec)->decodeFrame(src, std::span(buf).first(n))) break;
    if (n == 0 && src.pos != before) std::abort();  // an empty frame reads nothing
    if (src.pos > src.src.size()) std::abort();
    if ((*dec)->delivered() > (*dec)->produced()) std::abort();
    if (src.pos > 65536) {
      src.src.erase(src.src.begin(), src.src.begin() + ptrdiff_t(src.pos - 16));
      src.pos = 16;
    }
    budget -= std::min(budget, n);
    if (n == 0 && frames.size() == 1) break;
  }
  return 0;
}

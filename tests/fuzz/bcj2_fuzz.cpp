// The BCJ2 decoder over arbitrary bytes split into its four inputs: it must
// end in data or an error and never read past any of them.
//
// Input: 3 bytes of output size, three 2-byte lengths (main, call, jump; the
// range-coded stream gets the rest), 1 byte read size, then the streams.
#include <algorithm>

#include "archive/format/sevenz/coders/coders.h"
#include "coders_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::archive::sevenz::coders;
  if (size < 10) return 0;
  const uint32_t out_size = fuzz::Le(data, 3);
  const size_t chunk = data[9] == 0 ? 65536 : data[9];
  const uint8_t* p = data + 10;
  size_t left = size - 10;
  std::array<qv::io::ReadCloserPtr, 4> in;
  for (int i = 0; i < 3; i++) {
    const size_t n = std::min<size_t>(fuzz::Le(data + 3 + 2 * i, 2), left);
    in[i] = fuzz::Bytes(p, n);
    p += n;
    left -= n;
  }
  in[3] = fuzz::Bytes(p, left);
  auto r = NewBcj2Decoder(std::move(in), out_size);
  if (!r) return 0;
  const std::string out = fuzz::DrainCoder(**r, chunk);
  if (out.size() > out_size) std::abort();
  (*r)->Close();
  return 0;
}

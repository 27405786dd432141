// The PPMd decoder over arbitrary bytes: it must end in data or an error,
// never touch memory outside its model or hang.
//
// Input: 5 property bytes (order, memory; memory above 16 MiB is refused by
// the ceiling), 3 bytes of output size (little endian), 1 byte read size,
// then the range-coded stream.
#include "archive/format/sevenz/coders/coders.h"
#include "coders_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::archive::sevenz::coders;
  if (size < 9) return 0;
  const auto* props = reinterpret_cast<const std::byte*>(data);
  const uint32_t out_size = fuzz::Le(data + 5, 3);
  const size_t chunk = data[8] == 0 ? 65536 : data[8];
  auto r = NewPpmdDecoder({props, 5}, fuzz::Bytes(data + 9, size - 9), out_size, 16u << 20);
  if (!r) return 0;
  const std::string out = fuzz::DrainCoder(**r, chunk);
  if (out.size() > out_size) std::abort();
  (*r)->Close();
  return 0;
}

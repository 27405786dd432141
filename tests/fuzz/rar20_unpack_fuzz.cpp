// The RAR 2.0 decoder (LZ and multimedia audio) over raw packed streams.
// Whatever the bytes, decoding must end in the declared size or an error,
// never touch memory outside the window or hang.
//
// Byte 0: bit 0 the data split in two solid members; bytes 1-3 each member's
// size (little endian); the rest is packed data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/format/rar/unpack20/unpack20.h"

namespace {

using namespace qv;

class CountingWriter final : public io::Writer {
 public:
  io::IoResult Write(std::span<const std::byte> p) override {
    total += p.size();
    return {p.size(), {}};
  }
  uint64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool split = (data[0] & 1) != 0;
  const uint64_t member_size = data[1] | (uint64_t{data[2]} << 8) | (uint64_t{data[3]} << 16);
  const std::string packed(reinterpret_cast<const char*>(data + 4), size - 4);
  const int members = split ? 2 : 1;
  archive::rar::unpack20::Decoder dec;
  const size_t half = split ? packed.size() / 2 : packed.size();
  for (int i = 0; i < members; ++i) {
    io::BytesReader in(i == 0 ? packed.substr(0, half) : packed.substr(half));
    CountingWriter out;
    const Error err = dec.Decode(Context::Background(), in, member_size, out, i > 0);
    if (!err && out.total != member_size) __builtin_trap();  // success means exactly the size
  }
  return 0;
}

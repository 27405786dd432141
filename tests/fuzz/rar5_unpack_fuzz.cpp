// The RAR 5 decoder over raw packed streams. Whatever the bytes, decoding
// must end in the declared size or an error, never touch memory outside the
// window, allocate above the cap or hang.
//
// Byte 0: bits 0-2 the dictionary (128 KiB << n), bit 3 algorithm 1, bit 4
// the data split in two solid members; bytes 1-3 each member's size (little
// endian); the rest is packed data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/format/rar/unpack5/unpack5.h"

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
  const uint8_t ctl = data[0];
  const uint64_t dictionary = uint64_t{128 * 1024} << (ctl & 7);
  const int algorithm = (ctl >> 3) & 1;
  const bool split = (ctl & 0x10) != 0;
  const uint64_t member_size = data[1] | (uint64_t{data[2]} << 8) | (uint64_t{data[3]} << 16);
  const std::string packed(reinterpret_cast<const char*>(data + 4), size - 4);
  const int members = split ? 2 : 1;
  auto dec = archive::rar::unpack5::Decoder::New(dictionary, member_size * members, 64ull << 20);
  if (!dec.ok()) return 0;
  const size_t half = split ? packed.size() / 2 : packed.size();
  for (int i = 0; i < members; ++i) {
    io::BytesReader in(i == 0 ? packed.substr(0, half) : packed.substr(half));
    CountingWriter out;
    const Error err = (*dec)->Decode(Context::Background(), in, member_size, out, i > 0, algorithm, dictionary);
    if (!err && out.total != member_size) __builtin_trap();  // success means exactly the size
  }
  return 0;
}

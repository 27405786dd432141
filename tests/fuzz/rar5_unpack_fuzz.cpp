// The RAR 5 decoder over raw packed streams. Whatever the bytes, decoding
// must end in the declared size or an error, never touch memory outside the
// window, allocate above the cap or hang.
//
// Byte 0: bits 0-2 the dictionary (128 KiB << n), bit 3 algorithm 1, bit 4
// the data split in two solid members; bytes 1-3 each member's size (little
// endian); the rest is packed data.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "archive/format/rar/unpack5/unpack5.h"
#include "packed_members.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fuzz::PackedMembers> m = fuzz::ReadPacked(data, size, 0x10);
  if (!m) return 0;
  const uint64_t dictionary = uint64_t{128 * 1024} << (m->ctl & 7);
  const int algorithm = (m->ctl >> 3) & 1;
  auto dec = archive::rar::unpack5::Decoder::New(dictionary, m->member_size * m->count, 64ull << 20);
  if (!dec.ok()) return 0;
  fuzz::DecodeEach(*m, [&](io::Reader& in, io::Writer& out, bool solid) {
    return (*dec)->Decode(Context::Background(), in, m->member_size, out, solid, algorithm, dictionary);
  });
  return 0;
}

// The RAR 2.9 decoder (LZ, PPMd blocks, filters) over raw packed streams.
// Whatever the bytes, decoding must end in the declared size or an error,
// never touch memory outside its buffers, allocate past the caps or hang.
//
// Byte 0: bit 0 the data split in two solid members; bytes 1-3 each member's
// size (little endian); the rest is packed data.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "archive/format/rar/unpack29/unpack29.h"
#include "packed_members.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fuzz::PackedMembers> m = fuzz::ReadPacked(data, size, 1);
  if (!m) return 0;
  // PPMd models up to 32 MiB, enough for the samples' 25 MiB. One decoder
  // for every input, as the reader keeps one for an archive's members: its
  // window and model memory are made once instead of for each run (which
  // cost three quarters of the time), and each input starts as a member
  // that is not solid, so nothing of the input before is carried over.
  static archive::rar::unpack29::Decoder dec(32u << 20);
  fuzz::DecodeEach(*m, [&](io::Reader& in, io::Writer& out, bool solid) {
    return dec.Decode(Context::Background(), in, m->member_size, out, solid);
  });
  return 0;
}

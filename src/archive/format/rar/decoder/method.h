// The one place where a member's compression method meets the code that
// unpacks it. Listing asks CheckListable of every member; reading calls
// Unpack with the member's packed bytes (the caller ends the stream at the
// member's packed end and joins volumes) and a writer that checks the
// checksum. Methods without a decoder here fail as ErrUnknownMethod.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/rar/decoder/decoder.h"
#include "base/context.h"
#include "base/io.h"

namespace qv::archive::rar {

namespace unpack5 {
class Decoder;
}
namespace unpack20 {
class Decoder;
}
namespace unpack29 {
class Decoder;
}

// What lives between the members of one solid stream. A member read alone
// gets a fresh one.
struct UnpackState {
  UnpackState() = default;
  UnpackState(const UnpackState&) = delete;
  UnpackState& operator=(const UnpackState&) = delete;

  uint64_t dictionary_cap = 0;
  // The RAR 5 LZ decoder, kept so that a solid member continues from the
  // previous member's window and tables.
  std::shared_ptr<unpack5::Decoder> lz5;
  // The RAR 2.0 and RAR 2.9 decoders, kept the same way.
  std::shared_ptr<unpack20::Decoder> lz20;
  std::shared_ptr<unpack29::Decoder> lz29;
};

// True when the member's data is its content, stored without compression.
bool IsStored(const MemberHeader& h);

// Refuses, at listing time, members whose method makes the whole archive
// unreadable (the RAR 1.5 method).
Error CheckListable(const MemberHeader& h);

// Writes the member's unpacked content to out: exactly h.unpacked_size bytes
// (all there is when the size is not recorded). Packed data that ends early
// gives ErrShortData; damage gives an error wrapping ErrCorrupt.
Error Unpack(const Context& ctx, const MemberHeader& h, io::Reader& packed, io::Writer& out, UnpackState& state);

}  // namespace qv::archive::rar

// The RAR 2.9 decoder: LZ blocks over a window of up to 4 MiB, PPMd blocks on
// the shared variant H model driven by RAR's own range decoder, switches
// between the two inside one stream, and the standard filters sent as byte
// code. Solid members continue the window, tables, PPMd model and filter
// programs of the member before.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/rar/unpack20/lz_common.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace qv::archive::rar::unpack29 {

using unpack20::ErrShortInput;
// A filter program other than the standard ones. Wraps
// archive::ErrNotSupported.
extern const Error ErrUnknownFilter;
// A PPMd block asks for more model memory than the caller allows. Wraps
// archive::ErrNotSupported.
extern const Error ErrModelTooLarge;

// One decoder per archive pass; not safe to share between threads.
class Decoder {
 public:
  static constexpr size_t kWindow = 4u << 20;

  // `max_model` caps the PPMd model memory (a block may ask for up to 256 MiB).
  explicit Decoder(uint64_t max_model = 256u << 20);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one member: reads its packed bytes from `packed` (ended by the
  // caller at the member's packed end) and writes exactly `size` bytes to
  // `out`. `solid` continues from the previous member. Damage fails with an
  // error wrapping archive::ErrCorrupt (ErrShortInput when the data ends
  // early); after a failure later solid members fail too.
  Error Decode(const Context& ctx, io::Reader& packed, uint64_t size, io::Writer& out, bool solid);

  // After a Decode that failed, and before `out` is touched again: writes
  // the member's bytes decoded before the failure that it had not written
  // yet, up to the member's size, running the filters whose blocks were
  // decoded whole; a block still incomplete, and all after it, stays out.
  // Nothing after a Decode that succeeded.
  Error FlushDecoded();

  // Starts afresh, as a new decoder with the same cap would, except that the
  // buffers keep their memory (the window, the filters' memory, the PPMd
  // model): a first block asking for a model of its size restarts it
  // instead of allocating another.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::archive::rar::unpack29

// The RAR 2.0 decoder: LZ over a 1 MiB window and the multimedia mode, where
// up to four interleaved channels are each predicted from their own past and
// only the prediction errors are coded. Solid members continue the window,
// the tables and the predictors of the member before.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/rar/unpack20/lz_common.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace qv::archive::rar::unpack20 {

// One decoder per archive pass; not safe to share between threads.
class Decoder {
 public:
  static constexpr size_t kWindow = 1u << 20;

  Decoder();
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
  // yet, up to the member's size. Nothing after a Decode that succeeded.
  Error FlushDecoded();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::archive::rar::unpack20

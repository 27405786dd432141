// The RAR 5 LZ decoder: Huffman-coded literals and matches over a sliding
// window, the four data filters, and solid streams that carry the window and
// tables from one member to the next.
//
// The container reader owns everything around it: it finds each member's
// packed bytes (joining volumes), checks the data checksum and maps the
// errors below onto its own failure kinds.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::rar::unpack5 {

// The window a member needs is above the caller's cap. Wraps
// archive::ErrNotSupported.
extern const Error ErrDictionaryTooLarge;
// The packed data ended before the member's content did. Wraps
// archive::ErrCorrupt.
extern const Error ErrShortInput;
// The compression info names an algorithm version this decoder does not
// know (only 0 and 1 exist). Wraps archive::ErrNotSupported.
extern const Error ErrUnknownAlgorithm;

// The parts of a file header's compression info word.
struct CompressionInfo {
  int algorithm = 0;        // 0, or 1 for writers with the larger distance alphabet
  bool solid = false;       // continues the previous member's window
  int method = 0;           // 0 stored, 1..5 compressed
  uint64_t dictionary = 0;  // bytes
};
// Splits a compression info word. Fails (wrapping ErrUnknownAlgorithm) for an
// algorithm version other than 0 or 1, and for a dictionary the version cannot
// declare.
Result<CompressionInfo> ParseCompressionInfo(uint64_t info);

// The `size` of a member whose header records none: its data then ends with
// the stream's last block.
inline constexpr uint64_t kUnknownSize = UINT64_MAX;

// One decoder per archive pass; not safe to share between threads.
class Decoder {
 public:
  // The window is min(dictionary, max_output) rounded up to a power of two
  // (at least 64 KiB); a window above `cap` is refused with
  // ErrDictionaryTooLarge before anything is allocated. `max_output` is what
  // the stream can produce: the member's size, or the total of its solid run.
  static Result<std::unique_ptr<Decoder>> New(uint64_t dictionary, uint64_t max_output, uint64_t cap);

  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one member: reads its packed bytes from `packed` (ended by the
  // caller at the member's packed end, volumes already joined) and writes
  // exactly `size` bytes to `out`. `solid` continues from the previous
  // member's window and tables; `algorithm` is the compression info's version;
  // `dictionary` is this member's declared dictionary (a larger one grows the
  // window, keeping what it holds). Damage fails with an error wrapping
  // archive::ErrCorrupt; a failed member makes later solid members fail too,
  // since their references into the window can no longer be trusted.
  Error Decode(const Context& ctx, io::Reader& packed, uint64_t size, io::Writer& out, bool solid, int algorithm,
               uint64_t dictionary);

  // After a Decode that failed, and before `out` is touched again: writes
  // the member's bytes decoded before the failure that it had not written
  // yet, up to the member's size, running the filters whose blocks were
  // decoded whole; a block still incomplete, and all after it, stays out.
  // Nothing after a Decode that succeeded.
  Error FlushDecoded();

 private:
  struct State;
  explicit Decoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::archive::rar::unpack5

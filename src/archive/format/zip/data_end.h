// Where a member's compressed data ends when no size says so: at the end its
// codec marks (deflate's final block, bzip2's end-of-stream mark, LZMA's end
// marker), found by decoding the data into scratch space. Internal to the
// zip module; used by the walk of an archive without its directory.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// What finding ends by decoding may cost one opening: the bound a run's
// bomb guard puts on what it writes (ReadOptions::MaxDecodeRatio), past the
// guard's floor of 128 MiB. Finding where members end so never costs more
// than extracting them would be allowed to. One budget serves every walk of
// an opening, so a second walk does not start afresh.
class DecodeBudget {
 public:
  static constexpr int64_t kFloor = int64_t{128} << 20;

  // A ratio of 0 or below bounds nothing. Tests set a floor of their own.
  explicit DecodeBudget(double max_ratio, int64_t floor = kFloor) : floor_(floor), max_ratio_(max_ratio) {}

  // Counts n more bytes decoded with the input read up to `read_to`; false
  // once the bound is passed.
  bool Spend(int64_t n, int64_t read_to);
  double MaxRatio() const { return max_ratio_; }

 private:
  int64_t floor_;
  double max_ratio_;
  int64_t decoded_ = 0;
};

// A member's data as its codec delimits it, or why it could not.
struct CodedEnd {
  std::string unknown;  // empty when the end was found
  int64_t end = 0;      // where the compressed data ends in the input
  uint32_t crc = 0;     // of the decoded bytes
  int64_t size = 0;     // how many were decoded
  // With `unknown`: the codec took every byte up to the end of the input
  // without meeting its end mark or damage, as data the end cut.
  bool cut = false;
};

// Decodes the data of `method` from `start` in an input of `size` bytes up
// to its end mark. Fails only with a read error, a lack of memory or the
// context's own error once it is cancelled; a stream that is damaged, cut
// or past the budget is an `unknown` end.
Result<CodedEnd> codedEnd(const Context& ctx, io::ReaderAt& ra, int64_t size, int64_t start, uint16_t method,
                          DecodeBudget& budget);

}  // namespace qv::archive::zip

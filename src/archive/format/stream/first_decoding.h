// What the first decoding of a compressed tar confirmed. The TAR reader's
// walk over the headers decodes the whole stream once at opening; this
// watches that decoding (and only that one) for how far the codec's checks
// passed and how it ended, so that members whose bytes a failed or missing
// check covers fail before anything of them is written or called sound.
//
// Internal to the stream module. The watched decoder may run on a
// read-ahead thread; Verdict is asked on the opening thread after the
// decoder was closed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "archive/format/tar/tar.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace qv::archive::stream {

class FirstDecoding {
 public:
  // ctx: the opening's; the drain of a decoding the walk left early stops
  // when it is cancelled.
  explicit FirstDecoding(Context ctx) : ctx_(std::move(ctx)) {}

  // The first decoder given is returned watched; any later one as it is.
  io::ReadCloserPtr Watch(io::ReadCloserPtr dec);

  // -1 when the decoding ended and every check passed (bytes after the last
  // stream do not count: they are no data); else how far the checks passed
  // and what ended the decoding (where that was a cut, how many bytes it
  // gave before), or that it never reached its end.
  tar::Checked Verdict() const;

  // Called by the watched decoder once, at its end: how far its checks
  // passed, the bytes it gave, and what ended it.
  void Note(int64_t checked, int64_t decoded, const Error& end);

 private:
  Context ctx_;
  mutable std::mutex mu_;
  bool taken_ = false;
  bool ended_ = false;
  int64_t checked_ = 0;
  int64_t decoded_ = 0;
  Error end_;

  friend class WatchedDecoder;
};

}  // namespace qv::archive::stream

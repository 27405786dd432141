// The "zstd" codec (RFC 8878), read and write.
//
// The encoder always runs with at least one worker thread of its own, so the
// bytes it writes depend on the level only, never on the thread count. The
// decoder accepts windows up to 512 MiB (the library's own default is lower)
// and reads concatenated and skippable frames; any other byte after the last
// frame, a zero byte too, is ErrTrailingBytes (trailer.h).
#pragma once

#include <cstdint>

#include "archive/params.h"
#include "archive/registry.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec::zstd {

// The four encoder settings that "level" selects.
enum class Speed { kFastest, kDefault, kBetter, kBest };

// "level" (default 0): 0 or less default, 1 fastest, 2..4 default, 5..7
// better, 8 or more best.
Speed SpeedOf(const Params& p);
// The library level and window log behind a speed (window 4 MiB at the
// fastest speed, 8 MiB at the others).
int LibraryLevel(Speed s);
int WindowLog(Speed s);

inline constexpr int kMaxWindowLog = 29;  // 512 MiB

// Reads nothing yet: a source that is not zstd fails at the first Read.
// "threads" is accepted; frames are decoded on the caller's thread.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
// Standard frames with a content checksum. "threads" 1 or more sets the
// worker count; otherwise one worker per logical processor.
Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params& p);
// Reading 16 MiB; writing by speed (24, 64, 128, 256 MiB), times "threads"
// when that is 2 or more.
int64_t MemoryFor(const Params& p, bool for_writing);

archive::Codec CodecRecord();

}  // namespace qv::archive::codec::zstd

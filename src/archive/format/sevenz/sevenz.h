// The "7z" format: 7z archives read through the container reader
// (container.h) and presented as a SolidReader. Read-only; the engine reads
// it in one Stream pass (ConcurrentOpen is false).
#pragma once

#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/result.h"

namespace qv::archive::sevenz {

// Opens in (which must offer positioned reads). On success the reader owns
// in; on failure in is left open for its owner.
Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, const ReadOptions& opts);

// Like NewReader, with the container's limits given (tests and fuzzing).
struct Limits {
  uint64_t memory_ceiling;
  uint64_t header_cap;
};
Result<ReaderPtr> NewReaderWithLimits(const Context& ctx, InputPtr in, const ReadOptions& opts, Limits limits);

// How many times r (a 7z reader) has started decoding a block; 0 for any
// other reader. For tests of the one-decode-per-block rule.
uint64_t BlockDecodes(const archive::Reader& r);

archive::Format FormatRecord();
// Registers "7z" with the global registry; called from RegisterBuiltins.
void Register();

}  // namespace qv::archive::sevenz

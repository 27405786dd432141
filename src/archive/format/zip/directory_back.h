// The central directory found back from the end records, for when the
// offset that should lead to it is lost: whole records that follow one
// another up to exactly where the end records begin. Internal to the zip
// module.
#pragma once

#include <cstdint>
#include <optional>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// The lowest offset in [from, limit) where a record starts from which whole
// records, each beginning where the one before ends, reach exactly `limit`;
// nothing when none does. Reads [from, limit) once, from its end back, a
// window at a time, and keeps only the offsets of the records that reach
// `limit`, so a false signature inside a record costs one look. Fails with
// a read error, or the context's own error once it is cancelled.
Result<std::optional<int64_t>> recordsReaching(const Context& ctx, io::ReaderAt& ra, int64_t from, int64_t limit);

}  // namespace qv::archive::zip

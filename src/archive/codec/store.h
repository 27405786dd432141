// The "store" codec: no compression. The reader hands the source's bytes
// through and the writer the target's; neither closes what it wraps.
#pragma once

#include <cstdint>

#include "archive/params.h"
#include "archive/registry.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec::store {

// The source itself behind a Close that does nothing. Parameters are ignored.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
// Passes every write to the target unchanged; Close does nothing.
Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params& p);
// 64 KiB either way.
int64_t MemoryFor(const Params& p, bool for_writing);

// The registration record: "store", both hooks, concurrency class 0.
archive::Codec CodecRecord();

}  // namespace qv::archive::codec::store

// The codec adapters as a whole: the nine records, in the order start-up
// registers them (store, deflate, gzip, zstd, brotli, bzip2, lz4, lzma, xz).
// Each adapter's own header (store.h, deflate.h, gzip.h, zstd.h, lzma.h,
// read_only.h) declares its hooks.
#pragma once

#include <vector>

#include "archive/registry.h"

namespace qv::archive::codec {

std::vector<archive::Codec> AllCodecs();

// Registers every record of AllCodecs() with the global registry; called
// once from RegisterBuiltins, before the formats.
void RegisterCodecs();

}  // namespace qv::archive::codec

// The decode-only codecs: "brotli", "bzip2", "lz4" (the LZ4 frame format),
// "lzma" (the classic 13-byte header, or raw data with "props") and "xz".
// None of them has a writer; asking the registry for one fails with its
// unsupported-codec error. Their readers release the library handle on Close
// and never close the source.
#pragma once

#include <cstdint>

#include "archive/params.h"
#include "archive/registry.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec {

namespace brotli {
// One stream: any byte after it is ErrTrailingBytes (trailer.h). A bad
// stream shows at the first Read. Parameters are ignored.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
int64_t MemoryFor(const Params& p, bool for_writing);  // 24 MiB reading
archive::Codec CodecRecord();
}  // namespace brotli

namespace bzip2 {
// Concatenated bzip2 streams read as one. A bad stream shows at the first
// Read. Parameters are ignored.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
int64_t MemoryFor(const Params& p, bool for_writing);  // 8 MiB reading
archive::Codec CodecRecord();
}  // namespace bzip2

namespace lz4 {
// LZ4 frames (also several in a row, and skippable frames); the legacy
// format is refused. A bad stream shows at the first Read.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
int64_t MemoryFor(const Params& p, bool for_writing);  // 8 MiB reading
archive::Codec CodecRecord();
}  // namespace lz4

namespace xz {
// Decoders refuse streams that need more memory than this (dictionary 256
// MiB plus the filters' own state) with an error matching
// archive::ErrNotSupported.
inline constexpr uint64_t kMemLimit = 272ull * 1024 * 1024;

// Reads and checks the 12-byte stream header at once, so a source that is
// not xz fails here. Concatenated streams, with the zero padding the format
// allows between and after them (multiples of four bytes), read as one; any
// other byte after a stream is ErrTrailingBytes (trailer.h). Parameters are
// ignored.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
int64_t MemoryFor(const Params& p, bool for_writing);  // 80 MiB reading
archive::Codec CodecRecord();
}  // namespace xz

}  // namespace qv::archive::codec

#include "archive/codec/read_only.h"
#include "archive/codec/support.h"
#include "archive/codec/xz_decoder.h"

namespace qv::archive::codec::xz {

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    auto d = std::make_unique<XzDecoder>(source, kMemLimit);
    // Only the stream header is checked here; block headers (and the memory
    // they ask for) come with the first Read.
    if (Error err = d->Start()) return err;
    return io::ReadCloserPtr(std::move(d));
  });
}

int64_t MemoryFor(const Params&, bool for_writing) { return for_writing ? 0 : 80 * kMiB; }

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "xz", .NewReader = NewReader, .MemoryFor = MemoryFor, .Concurrency = 2};
}

}  // namespace qv::archive::codec::xz

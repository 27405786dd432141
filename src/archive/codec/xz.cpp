#include <algorithm>

#include "archive/codec/read_only.h"
#include "archive/codec/support.h"
#include "archive/codec/xz_decoder.h"

namespace qv::archive::codec::xz {

// Threads for a stream that multi-threaded writers cut into blocks; each
// holds a block's input and output at once, within the memory limit.
constexpr int64_t kMaxThreads = 8;

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    int64_t threads = p.Int("threads", 0);
    if (threads <= 0) threads = lzma_cputhreads();
    threads = std::clamp<int64_t>(threads, 1, kMaxThreads);
    auto d = std::make_unique<XzDecoder>(source, kMemLimit, static_cast<uint32_t>(threads));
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

#include <lz4frame.h>

#include <string_view>

#include "archive/codec/read_only.h"
#include "archive/codec/stream_decoder.h"
#include "archive/codec/support.h"

namespace qv::archive::codec::lz4 {

namespace {

constexpr size_t kInput = 64 * 1024;

Error LibraryError(size_t code) { return Errorf("lz4: %s", LZ4F_getErrorName(code)); }

// What decoding a frame reports is about the frame's bytes, except a failed
// allocation (the name is all the shared library exports to tell them apart).
Error DecodeError(size_t code) {
  const std::string_view name = LZ4F_getErrorName(code);
  if (name.find("allocation") != std::string_view::npos) return ErrNoMemory;
  return Corrupt(Sprintf("lz4: %s", name));
}

class Lz4Reader final : public StreamDecoder {
 public:
  Lz4Reader(LZ4F_dctx* d, io::Reader& source) : StreamDecoder(source, kInput), d_(d) {}
  ~Lz4Reader() override { Release(); }

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) override {
    // Nothing more will come: a clean end only right after a whole frame.
    if (in.empty() && source_ended && frame_done_) return {.end = true};
    size_t made = out.size();
    size_t used = in.size();
    const size_t hint = LZ4F_decompress(d_, out.data(), &made, in.data(), &used, nullptr);
    if (LZ4F_isError(hint)) return {.err = DecodeError(hint)};
    // 0: a frame has been decoded and flushed completely; what follows, if
    // anything, is another frame.
    frame_done_ = hint == 0;
    return {.used = used, .made = made, .checked = frame_done_};
  }

  void Release() override {
    if (d_ != nullptr) LZ4F_freeDecompressionContext(d_);
    d_ = nullptr;
  }

 private:
  LZ4F_dctx* d_;
  bool frame_done_ = false;
};

}  // namespace

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    LZ4F_dctx* d = nullptr;
    const size_t rc = LZ4F_createDecompressionContext(&d, LZ4F_VERSION);
    if (LZ4F_isError(rc)) {
      if (d != nullptr) LZ4F_freeDecompressionContext(d);
      return LibraryError(rc);
    }
    std::unique_ptr<Lz4Reader> r;
    try {
      r = std::make_unique<Lz4Reader>(d, source);
    } catch (...) {
      LZ4F_freeDecompressionContext(d);
      throw;
    }
    return io::ReadCloserPtr(std::move(r));
  });
}

int64_t MemoryFor(const Params&, bool for_writing) { return for_writing ? 0 : 8 * kMiB; }

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "lz4", .NewReader = NewReader, .MemoryFor = MemoryFor, .Concurrency = 2};
}

}  // namespace qv::archive::codec::lz4

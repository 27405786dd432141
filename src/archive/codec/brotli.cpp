/*
 * Adapts libbrotli's streaming decoder as a read-only codec. NewReader creates the decoder state
 * and hands it to BrotliReader, which frees it in Release. StreamDecoder feeds buffered input
 * chunks to Decode, which runs one BrotliDecoderDecompressStream call each time, and calls
 * NextStream once a stream has ended. CodecRecord exposes the reader and a memory estimate, with
 * no writer.
 */
#include <brotli/decode.h>

#include <string_view>

#include "archive/codec/read_only.h"
#include "archive/codec/stream_decoder.h"
#include "archive/codec/support.h"
#include "archive/codec/trailer.h"

namespace qv::archive::codec::brotli {

namespace {

constexpr size_t kInput = 64 * 1024;

class BrotliReader final : public StreamDecoder {
 public:
  BrotliReader(BrotliDecoderState* st, io::Reader& source) : StreamDecoder(source, kInput), st_(st) {}
  ~BrotliReader() override { Release(); }

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool) override {
    size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t avail_out = out.size();
    auto* next_out = reinterpret_cast<uint8_t*>(out.data());
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(st_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The library counts down what it left untouched, so with 100 bytes in and 40 still available,
    // 60 were used.
    Step s{.used = in.size() - avail_in, .made = out.size() - avail_out};
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      s.end = true;
    } else if (r == BROTLI_DECODER_RESULT_ERROR) {
      const char* text = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st_));
      // An error text containing _ALLOC_ is taken as a failed allocation, not damaged data.
      s.err = std::string_view(text).find("_ALLOC_") != std::string_view::npos
                  ? ErrNoMemory
                  : Corrupt(Sprintf("brotli: 손상된 데이터 (%s)", text));
    }
    return s;
  }

  // Like brotli's own tool: the stream ends its file. A brotli stream has no
  // signature to tell a second one by, and no padding is defined after it, so
  // any byte there, a zero too, belongs to no stream.
  Result<bool> NextStream() override {
    InputBuffer& in = Input();
    const Error err = in.Need(1);
    // The source ends right after the stream, so the data ends cleanly.
    if (err == io::ErrEOF) return false;
    if (err) return err;
    return TrailingBytes("brotli", in.Consumed());
  }

  void Release() override {
    // Nulling the pointer makes a later Release, such as the destructor's, do nothing.
    if (st_ != nullptr) BrotliDecoderDestroyInstance(st_);
    st_ = nullptr;
  }

 private:
  BrotliDecoderState* st_;
};

}  // namespace

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return ErrNoMemory;
    std::unique_ptr<BrotliReader> r;
    try {
      r = std::make_unique<BrotliReader>(st, source);
    } catch (...) {
      // The reader never took ownership, so the state is freed here before the exception goes on.
      BrotliDecoderDestroyInstance(st);
      throw;
    }
    return io::ReadCloserPtr(std::move(r));
  });
}

// Writing costs nothing because this codec has no writer.
int64_t MemoryFor(const Params&, bool for_writing) { return for_writing ? 0 : 24 * kMiB; }

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "brotli", .NewReader = NewReader, .MemoryFor = MemoryFor, .Concurrency = 0};
}

}  // namespace qv::archive::codec::brotli

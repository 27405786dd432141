// bzlib.h pulls in <windows.h> on Windows, so it stays in this file.
#include <bzlib.h>


#include "archive/codec/bzip2_step.h"
#include "archive/codec/read_only.h"
#include "archive/codec/stream_decoder.h"
#include "archive/codec/support.h"

namespace qv::archive::codec::bzip2 {

namespace {

constexpr size_t kInput = 64 * 1024;

Error LibraryError(int rc) {
  switch (rc) {
    case BZ_MEM_ERROR: return ErrNoMemory;
    case BZ_DATA_ERROR_MAGIC: return Corrupt("bzip2: bzip2 스트림이 아니다");
    case BZ_DATA_ERROR: return Corrupt("bzip2: 손상된 데이터");
    default: return Errorf("bzip2: 디코더 오류 %d", rc);
  }
}

class Bzip2Reader final : public StreamDecoder {
 public:
  explicit Bzip2Reader(io::Reader& source) : StreamDecoder(source, kInput) {}
  ~Bzip2Reader() override { Release(); }

  Error Start() {
    bz_ = bz_stream{};
    const int rc = BZ2_bzDecompressInit(&bz_, 0, 0);
    if (rc != BZ_OK) return LibraryError(rc);
    live_ = true;
    return {};
  }

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) override {
    if (!live_) {
      // Between two streams: the end of the data, or the start of another.
      if (in.empty() && source_ended) return {.end = true};
      if (Error err = Start()) return {.err = err};
    }
    // libbzip2 checks a block's CRC as soon as it has given the block's last
    // byte, takes no input while any of a block's output is pending, and
    // cannot reach a next block's header or the stream's end without input.
    // So a call without input gives what is left of the current block, and
    // room left over means that block ended and its CRC passed (or none was
    // open).
    const Bzip2Step pending = Bzip2Decompress(bz_, {}, out);
    if (pending.rc != BZ_OK || pending.made == out.size()) return Finish(pending);
    if (pending.made > 0) return {.made = pending.made, .checked = true};
    // Nothing was pending: every byte given so far is confirmed. The call
    // that takes input gets no room for output: it reads at most the next
    // block in and stops before giving any of it. With room, one call could
    // give a whole short block, pass its CRC and run on into damage after
    // it, returning only the error; the block's end would then be confirmed
    // or not depending on how the reads fell.
    Step s = Finish(Bzip2Decompress(bz_, in, {}));
    s.checked_before = true;
    return s;
  }

  void Release() override {
    if (live_) BZ2_bzDecompressEnd(&bz_);
    live_ = false;
  }

 private:
  Step Finish(const Bzip2Step& got) {
    Step s{.used = got.used, .made = got.made};
    if (got.rc == BZ_STREAM_END) {
      // The stream's combined CRC passed with the last block's.
      s.checked = true;
      Release();
    } else if (got.rc != BZ_OK) {
      s.err = LibraryError(got.rc);
    }
    return s;
  }

  bz_stream bz_{};
  bool live_ = false;
};

}  // namespace

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    auto r = std::make_unique<Bzip2Reader>(source);
    if (Error err = r->Start()) return err;
    return io::ReadCloserPtr(std::move(r));
  });
}

int64_t MemoryFor(const Params&, bool for_writing) { return for_writing ? 0 : 8 * kMiB; }

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "bzip2", .NewReader = NewReader, .MemoryFor = MemoryFor, .Concurrency = 2};
}

}  // namespace qv::archive::codec::bzip2

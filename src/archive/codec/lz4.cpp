#define LZ4F_STATIC_LINKING_ONLY  // LZ4F_getErrorCode
#include <lz4frame.h>

#include "archive/codec/lz4_frames.h"
#include "archive/codec/lz4_legacy.h"
#include "archive/codec/read_only.h"
#include "archive/codec/stream_decoder.h"
#include "archive/codec/support.h"
#include "archive/codec/trailer.h"

namespace qv::archive::codec::lz4 {

namespace {

constexpr size_t kInput = 64 * 1024;

// What the frame decoder's error codes mean here: the frame's own bytes got
// something wrong, memory ran out, or the library was misused (never the
// data's fault, so not damage).
Error LibraryError(size_t code) {
  const auto corrupt = [](const char* what) { return Corrupt(Sprintf("lz4: %s", what)); };
  switch (LZ4F_getErrorCode(code)) {
    case LZ4F_ERROR_allocation_failed: return ErrNoMemory;
    case LZ4F_ERROR_frameType_unknown: return corrupt("LZ4 프레임이 아니다 (프레임 시작 값을 알 수 없다)");
    case LZ4F_ERROR_headerVersion_wrong: return corrupt("프레임 헤더의 버전이 1이 아니다");
    case LZ4F_ERROR_reservedFlag_set: return corrupt("프레임 헤더에 예약된 비트가 있다");
    case LZ4F_ERROR_maxBlockSize_invalid:
      return corrupt("블록 최대 크기가 정의되지 않은 값이거나 블록이 그 크기를 넘는다");
    case LZ4F_ERROR_blockMode_invalid:
    case LZ4F_ERROR_contentChecksumFlag_invalid: return corrupt("프레임 헤더가 올바르지 않다");
    case LZ4F_ERROR_headerChecksum_invalid: return corrupt("프레임 헤더의 체크섬이 맞지 않는다");
    case LZ4F_ERROR_frameHeader_incomplete: return corrupt("프레임 헤더가 잘렸다");
    case LZ4F_ERROR_decompressionFailed: return corrupt("손상된 데이터: 블록을 풀 수 없다");
    case LZ4F_ERROR_blockChecksum_invalid: return corrupt("블록 체크섬이 맞지 않는다");
    case LZ4F_ERROR_contentChecksum_invalid: return corrupt("내용 체크섬이 맞지 않는다");
    case LZ4F_ERROR_frameSize_wrong: return corrupt("풀린 크기가 프레임 헤더에 적힌 크기와 다르다");
    default: return Errorf("lz4: 디코더 오류 %d", static_cast<int>(LZ4F_getErrorCode(code)));
  }
}

// A file of frames, each either a legacy frame, read here block by block,
// or a current or skippable one, read by the library's frame decoder. Each
// frame's clean end confirms everything given before it: the current
// frame's own checksums, where it has them, have passed by then, and a
// legacy frame has nothing else to go by.
class Lz4Reader final : public StreamDecoder {
 public:
  Lz4Reader(LZ4F_dctx* d, io::Reader& source) : StreamDecoder(source, kInput), d_(d) {}
  ~Lz4Reader() override { Release(); }

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool source_ended) override {
    if (frame_ == Frame::kNext) {
      constexpr size_t kMagic = 4;
      if (in.size() < kMagic && !source_ended) return {};
      if (in.size() >= kMagic && Le32(in) == kLegacyMagic) {
        frame_ = Frame::kLegacy;
        return {.used = kMagic};
      }
      frame_ = Frame::kCurrent;
    }
    if (frame_ == Frame::kLegacy) {
      const LegacyBlocks::Step got = legacy_.Decode(in, out, source_ended, Input().Consumed());
      if (got.end) frame_ = Frame::kNext;
      return {.used = got.used, .made = got.made, .end = got.end, .err = got.err};
    }
    size_t made = out.size();
    size_t used = in.size();
    const size_t hint = LZ4F_decompress(d_, out.data(), &made, in.data(), &used, nullptr);
    if (LZ4F_isError(hint)) return {.err = LibraryError(hint)};
    // 0: a frame has been decoded and flushed completely; the library stops
    // there, before the next frame's first byte.
    if (hint == 0) frame_ = Frame::kNext;
    return {.used = used, .made = made, .end = hint == 0};
  }

  // Like lz4's own tool: after a frame only another frame, no padding.
  Result<bool> NextStream() override {
    InputBuffer& in = Input();
    constexpr size_t kMagic = 4;
    const Error err = in.Need(kMagic);
    if (err == io::ErrEOF) return false;
    if (err && err != io::ErrUnexpectedEOF) return err;
    if (!err && BeginsFrame(Le32(in.Data()))) return true;
    if (err && BeginsFrameCut(in.Data())) return io::ErrUnexpectedEOF;
    return TrailingBytes("lz4", in.Consumed());
  }

  void Release() override {
    if (d_ != nullptr) LZ4F_freeDecompressionContext(d_);
    d_ = nullptr;
  }

 private:
  enum class Frame { kNext, kCurrent, kLegacy };

  LZ4F_dctx* d_;
  LegacyBlocks legacy_;
  Frame frame_ = Frame::kNext;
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

// A current frame's decoder holds up to two 4 MiB blocks; a legacy frame's
// are larger: one gathered (a little over 8 MiB at most) and one decoded.
int64_t MemoryFor(const Params&, bool for_writing) {
  static_assert(kLegacyBlockMax + kLegacyBlockBound + kInput <= 17 * kMiB);
  return for_writing ? 0 : 17 * kMiB;
}

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "lz4", .NewReader = NewReader, .MemoryFor = MemoryFor, .Concurrency = 2};
}

}  // namespace qv::archive::codec::lz4

#include "archive/codec/zstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "archive/codec/stream_decoder.h"
#include "archive/codec/support.h"
#include "archive/codec/trailer.h"

namespace qv::archive::codec::zstd {

namespace {

Error LibraryError(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_memory_allocation:
      return ErrNoMemory;
    case ZSTD_error_frameParameter_windowTooLarge:
      return Errorf("zstd: 프레임의 창 크기가 상한 %d MiB 를 넘는다", int64_t{1} << (kMaxWindowLog - 20));
    // What the frame's own bytes got wrong.
    case ZSTD_error_prefix_unknown:
    case ZSTD_error_frameParameter_unsupported:
    case ZSTD_error_corruption_detected:
    case ZSTD_error_checksum_wrong:
    case ZSTD_error_literals_headerWrong:
    case ZSTD_error_dictionary_corrupted:
    case ZSTD_error_tableLog_tooLarge:
    case ZSTD_error_maxSymbolValue_tooLarge:
    case ZSTD_error_maxSymbolValue_tooSmall:
    case ZSTD_error_srcSize_wrong:
      return Corrupt(Sprintf("zstd: %s", ZSTD_getErrorName(code)));
    default:
      return Errorf("zstd: %s", ZSTD_getErrorName(code));
  }
}

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// The magic numbers a frame may begin with, in file order: a zstd frame and
// the sixteen skippable ones (0x184D2A50 to 0x184D2A5F).
bool FrameBegins(std::span<const std::byte> b) {
  const auto u = [&b](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (u(0) == 0x28 && u(1) == 0xB5 && u(2) == 0x2F && u(3) == 0xFD) return true;
  return (u(0) & 0xF0) == 0x50 && u(1) == 0x2A && u(2) == 0x4D && u(3) == 0x18;
}

// Whether b (shorter than a magic number, all the file holds) begins one:
// the next frame cut inside its signature.
bool FrameCut(std::span<const std::byte> b) {
  constexpr uint8_t kFrame[] = {0x28, 0xB5, 0x2F, 0xFD};
  constexpr uint8_t kSkippable[] = {0x50, 0x2A, 0x4D, 0x18};
  if (b.empty() || b.size() >= sizeof kFrame) return false;
  bool frame = true;
  bool skippable = true;
  for (size_t i = 0; i < b.size(); ++i) {
    const auto u = static_cast<uint8_t>(b[i]);
    frame = frame && u == kFrame[i];
    skippable = skippable && (i == 0 ? (u & 0xF0) == kSkippable[0] : u == kSkippable[i]);
  }
  return frame || skippable;
}

class ZstdReader final : public StreamDecoder {
 public:
  ZstdReader(std::unique_ptr<ZSTD_DCtx, DCtxFree> d, io::Reader& source)
      : StreamDecoder(source, ZSTD_DStreamInSize()), d_(std::move(d)) {}
  ~ZstdReader() override { Release(); }

 protected:
  Step Decode(std::span<const std::byte> in, std::span<std::byte> out, bool) override {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    const size_t rc = ZSTD_decompressStream(d_.get(), &ob, &ib);
    if (ZSTD_isError(rc)) return {.err = LibraryError(rc)};
    // 0: a frame has just been completed and flushed; the library stops
    // there, before the next frame's first byte.
    return {.used = ib.pos, .made = ob.pos, .end = rc == 0};
  }

  // Like zstd's own tool: after a frame only another frame, no padding.
  Result<bool> NextStream() override {
    InputBuffer& in = Input();
    constexpr size_t kMagicSize = 4;
    const Error err = in.Need(kMagicSize);
    if (err == io::ErrEOF) return false;
    if (err && err != io::ErrUnexpectedEOF) return err;
    if (!err && FrameBegins(in.Data())) return true;
    if (err && FrameCut(in.Data())) return io::ErrUnexpectedEOF;
    return TrailingBytes("zstd", in.Consumed());
  }

  void Release() override { d_.reset(); }

 private:
  std::unique_ptr<ZSTD_DCtx, DCtxFree> d_;
};

// Starting the workers and their job buffers costs milliseconds per
// stream, more with more workers, far more than compressing a small file. Streams up to this size are held and compressed
// in one call at Close, which the library does on the caller's thread (it
// runs workers only above 512 KiB of known input). The choice depends on the
// stream's length alone, so the bytes still never depend on the thread
// count, nor on how the writes were cut.
constexpr size_t kWholeMax = 256 * 1024;

class ZstdWriter final : public io::WriteCloser {
 public:
  ZstdWriter(std::unique_ptr<ZSTD_CCtx, CCtxFree> c, io::Writer& target)
      : c_(std::move(c)), target_(target), out_(ZSTD_CStreamOutSize()) {}

  io::IoResult Write(std::span<const std::byte> p) override {
    return NoThrowIo([&]() -> io::IoResult {
      if (!c_) return {0, io::ErrClosed};
      if (err_) return {0, err_};
      if (p.empty()) return {};
      if (!streaming_) {
        if (held_.size() + p.size() <= kWholeMax) {
          held_.insert(held_.end(), p.begin(), p.end());
          return {p.size(), {}};
        }
        streaming_ = true;
        if ((err_ = Feed(held_, ZSTD_e_continue))) return {0, err_};
        held_ = {};
      }
      if ((err_ = Feed(p, ZSTD_e_continue))) return {0, err_};
      return {p.size(), {}};
    });
  }

  Error Close() override {
    if (!c_) return {};
    // A stream that never left the holding buffer is compressed in this one
    // call, its size known: the library then writes it on this thread,
    // without starting workers.
    const std::span<const std::byte> rest = streaming_ ? std::span<const std::byte>() : held_;
    Error err = err_ ? err_ : NoThrow([&] { return Feed(rest, ZSTD_e_end); });
    c_.reset();  // joins the worker threads
    held_ = {};
    return err;
  }

 private:
  struct StepResult {
    size_t left = 0;
    Error err;
  };

  // Hands all of in to the library; with ZSTD_e_end, until the frame is
  // complete.
  Error Feed(std::span<const std::byte> in, ZSTD_EndDirective mode) {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    for (;;) {
      const StepResult s = Step(ib, mode);
      if (s.err) return s.err;
      if (mode == ZSTD_e_end ? s.left == 0 : ib.pos == ib.size) return {};
    }
  }

  StepResult Step(ZSTD_inBuffer& ib, ZSTD_EndDirective mode) {
    ZSTD_outBuffer ob{out_.data(), out_.size(), 0};
    const size_t rc = ZSTD_compressStream2(c_.get(), &ob, &ib, mode);
    if (ZSTD_isError(rc)) return {0, LibraryError(rc)};
    return {rc, WriteAll(target_, std::span<const std::byte>(out_).first(ob.pos))};
  }

  std::unique_ptr<ZSTD_CCtx, CCtxFree> c_;
  io::Writer& target_;
  std::vector<std::byte> out_;
  // Until more than kWholeMax bytes have come, they wait here.
  std::vector<std::byte> held_;
  bool streaming_ = false;
  Error err_;
};

// The library cuts the input into jobs of four windows by default: 32 MiB
// with our 8 MiB window, so an input of 100 MiB kept only three or four
// workers busy, and none started before 32 MiB had been handed over. At the
// two fast speeds 8 MiB jobs keep every worker fed at no cost in size (the
// output came out a little smaller on text). The stronger speeds keep the
// default: each job first indexes its overlap with the one before, and with
// their deeper searches that cost more than the parallelism gained.
// 0 leaves the library's default. The bytes written depend on the job size,
// never on the thread count.
int JobSize(Speed s) { return s == Speed::kFastest || s == Speed::kDefault ? 8 << 20 : 0; }

int DefaultWorkers() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

Speed SpeedOf(const Params& p) {
  const int64_t level = p.Int("level", 0);
  if (level <= 0) return Speed::kDefault;
  if (level == 1) return Speed::kFastest;
  if (level <= 4) return Speed::kDefault;
  if (level <= 7) return Speed::kBetter;
  return Speed::kBest;
}

int LibraryLevel(Speed s) {
  switch (s) {
    case Speed::kFastest: return 1;
    case Speed::kDefault: return 3;
    case Speed::kBetter: return 7;
    case Speed::kBest: return 11;
  }
  return 3;
}

int WindowLog(Speed s) { return s == Speed::kFastest ? 22 : 23; }

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
    if (!d) return ErrNoMemory;
    const size_t rc = ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
    if (ZSTD_isError(rc)) return LibraryError(rc);
    return io::ReadCloserPtr(std::make_unique<ZstdReader>(std::move(d), source));
  });
}

Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params& p) {
  return NoThrow([&]() -> Result<io::WriteCloserPtr> {
    const Speed speed = SpeedOf(p);
    const int64_t threads = p.Int("threads", 0);
    const ZSTD_bounds workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    if (ZSTD_isError(workers.error) || workers.upperBound < 1) {
      return NewError("zstd: 이 라이브러리는 멀티스레드 인코더 없이 빌드되었다");
    }
    const int nb = static_cast<int>(std::clamp<int64_t>(threads >= 1 ? threads : DefaultWorkers(), 1,
                                                        workers.upperBound));
    std::unique_ptr<ZSTD_CCtx, CCtxFree> c(ZSTD_createCCtx());
    if (!c) return ErrNoMemory;
    const std::pair<ZSTD_cParameter, int> settings[] = {
        {ZSTD_c_compressionLevel, LibraryLevel(speed)},
        {ZSTD_c_windowLog, WindowLog(speed)},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_nbWorkers, nb},
        {ZSTD_c_jobSize, JobSize(speed)},
    };
    for (const auto& [param, value] : settings) {
      const size_t rc = ZSTD_CCtx_setParameter(c.get(), param, value);
      if (ZSTD_isError(rc)) return LibraryError(rc);
    }
    return io::WriteCloserPtr(std::make_unique<ZstdWriter>(std::move(c), target));
  });
}

int64_t MemoryFor(const Params& p, bool for_writing) {
  if (!for_writing) return 16 * kMiB;
  int64_t per = 0;
  switch (SpeedOf(p)) {
    case Speed::kFastest: per = 24 * kMiB; break;
    case Speed::kDefault: per = 64 * kMiB; break;
    case Speed::kBetter: per = 128 * kMiB; break;
    case Speed::kBest: per = 256 * kMiB; break;
  }
  const int64_t threads = p.Int("threads", 0);
  return threads >= 2 ? SaturatingMul(per, threads) : per;
}

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "zstd", .NewReader = NewReader, .NewWriter = NewWriter, .MemoryFor = MemoryFor,
                        .Concurrency = 1};
}

}  // namespace qv::archive::codec::zstd

#include "archive/format/zip/data_end.h"

// Both libraries' headers pull in platform headers; no header of the
// module includes them.
#include <bzlib.h>
#include <lzma.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/binary.h"
#include "archive/codec/bzip2_step.h"
#include "archive/codec/input_buffer.h"
#include "archive/codec/lzma.h"
#include "archive/codec/support.h"
#include "archive/codec/zlib_coder.h"
#include "archive/cut.h"
#include "archive/format/zip/methods.h"
#include "archive/format/zip/records.h"
#include "base/format.h"

namespace qv::archive::zip {

namespace {

constexpr size_t kDecodeInput = 64 * 1024;
constexpr size_t kDecodeOutput = 64 * 1024;

// One codec decoding one member's data from the input into scratch space.
class EndDecoder {
 public:
  struct Step {
    size_t made = 0;
    bool end = false;  // the codec's end mark was reached
    Error err;         // damaged or cut data, or a read error
  };
  virtual ~EndDecoder() = default;
  // Decodes into out until some output, the end mark or an error.
  virtual Step Run(std::span<std::byte> out) = 0;
  // The input offset just past the bytes the codec has taken.
  virtual int64_t Consumed() const = 0;
};

class InflateEnd final : public EndDecoder {
 public:
  explicit InflateEnd(std::unique_ptr<codec::Inflate> inflate) : inflate_(std::move(inflate)) {}
  Step Run(std::span<std::byte> out) override {
    const codec::Inflate::Step s = inflate_->Run(out);
    return {s.n, s.end, s.err};
  }
  int64_t Consumed() const override { return inflate_->Input().Consumed(); }

 private:
  std::unique_ptr<codec::Inflate> inflate_;
};

// A decoder over a library that works on memory: its input is read into a
// buffer and handed over as the library takes it.
class BufferedEnd : public EndDecoder {
 public:
  BufferedEnd(io::Reader& source, int64_t offset) : in_(kDecodeInput) { in_.Attach(source, offset); }
  Step Run(std::span<std::byte> out) override {
    for (;;) {
      if (in_.Empty() && !in_.SourceEnded()) {
        if (Error err = in_.Fill(); err && err != io::ErrEOF) return {.err = err};
      }
      const Lib s = Decode(in_.Data(), out);
      in_.Consume(s.used);
      if (s.err || s.end || s.made > 0) return {s.made, s.end, s.err};
      if (s.used == 0 && in_.SourceEnded()) return {.err = io::ErrUnexpectedEOF};
    }
  }
  int64_t Consumed() const override { return in_.Consumed(); }

 protected:
  struct Lib {
    size_t used = 0, made = 0;
    bool end = false;
    Error err;
  };
  // One library call over in into out.
  virtual Lib Decode(std::span<const std::byte> in, std::span<std::byte> out) = 0;
  codec::InputBuffer& Input() { return in_; }

 private:
  codec::InputBuffer in_;
};

class Bzip2End final : public BufferedEnd {
 public:
  using BufferedEnd::BufferedEnd;
  ~Bzip2End() override {
    if (live_) BZ2_bzDecompressEnd(&bz_);
  }
  Error Start() {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return codec::ErrNoMemory;
    live_ = true;
    return {};
  }

 protected:
  Lib Decode(std::span<const std::byte> in, std::span<std::byte> out) override {
    const codec::Bzip2Step got = codec::Bzip2Decompress(bz_, in, out);
    Lib s{.used = got.used, .made = got.made, .end = got.rc == BZ_STREAM_END};
    if (got.rc == BZ_MEM_ERROR) {
      s.err = codec::ErrNoMemory;
    } else if (got.rc != BZ_OK && got.rc != BZ_STREAM_END) {
      s.err = Errorf("bzip2 데이터가 손상되었다 (오류 %d)", got.rc);
    }
    return s;
  }

 private:
  bz_stream bz_{};
  bool live_ = false;
};

// A ZIP member's LZMA stream, after its member header: its end marker is
// what ends it here.
class LzmaEnd final : public BufferedEnd {
 public:
  using BufferedEnd::BufferedEnd;
  ~LzmaEnd() override { lzma_end(&strm_); }
  // Sets the library up with the member header's properties; the text says
  // why the data cannot be LZMA, an error only a memory failure.
  Result<std::string> Start(const codec::lzma::Props& props) {
    if (LE32(props.data() + 1) > codec::lzma::kDictCap) return std::string("LZMA 사전 크기가 상한을 넘는다");
    const lzma_ret rc = lzma_alone_decoder(&strm_, UINT64_MAX);
    if (rc == LZMA_MEM_ERROR) return codec::ErrNoMemory;
    if (rc != LZMA_OK) return Sprintf("LZMA 디코더를 준비하지 못했다 (오류 %d)", static_cast<int>(rc));
    // Without a size in the header the stream must close with its marker.
    const std::array<uint8_t, 13> header = codec::lzma::ClassicHeader(props, -1);
    uint8_t scratch = 0;
    strm_.next_in = header.data();
    strm_.avail_in = header.size();
    strm_.next_out = &scratch;
    strm_.avail_out = 1;
    const lzma_ret primed = lzma_code(&strm_, LZMA_RUN);
    if (primed == LZMA_MEM_ERROR) return codec::ErrNoMemory;
    if (primed != LZMA_OK || strm_.avail_in != 0) return std::string("LZMA 속성이 맞지 않는다");
    return std::string();
  }

 protected:
  Lib Decode(std::span<const std::byte> in, std::span<std::byte> out) override {
    strm_.next_in = reinterpret_cast<const uint8_t*>(in.data());
    strm_.avail_in = in.size();
    strm_.next_out = reinterpret_cast<uint8_t*>(out.data());
    strm_.avail_out = out.size();
    const lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
    Lib s{.used = in.size() - strm_.avail_in, .made = out.size() - strm_.avail_out, .end = rc == LZMA_STREAM_END};
    if (rc == LZMA_MEM_ERROR) {
      s.err = codec::ErrNoMemory;
    } else if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
      s.err = Errorf("LZMA 데이터가 손상되었다 (오류 %d)", static_cast<int>(rc));
    }
    return s;
  }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

CodedEnd NoEnd(std::string why) {
  CodedEnd e;
  e.unknown = std::move(why);
  return e;
}

// The decoder for method, ready at the start of its data; or why the data
// cannot be decoded (`why` set). The method's codec decides, as it does
// when the member is opened.
Result<std::unique_ptr<EndDecoder>> NewEndDecoder(io::SectionReader& section, int64_t start, uint16_t method,
                                                  std::string& why) {
  const std::string id = marksItsEnd(method) ? methodCodec(method).value_or("") : "";
  if (id == "deflate") {
    Result<std::unique_ptr<codec::Inflate>> inflate = codec::Inflate::New(kDecodeInput);
    if (!inflate) return inflate.error();
    (*inflate)->Input().Attach(section, start);
    return std::unique_ptr<EndDecoder>(std::make_unique<InflateEnd>(std::move(*inflate)));
  }
  if (id == "bzip2") {
    auto d = std::make_unique<Bzip2End>(section, start);
    if (Error err = d->Start()) return err;
    return std::unique_ptr<EndDecoder>(std::move(d));
  }
  if (id == "lzma") {
    Result<codec::lzma::Props> props = readLzmaHeader(section);
    if (!props) {
      why = props.error().Message();
      return std::unique_ptr<EndDecoder>();
    }
    auto d = std::make_unique<LzmaEnd>(section, start + kLzmaHeaderLen);
    Result<std::string> refused = d->Start(*props);
    if (!refused) return refused.error();
    why = std::move(*refused);
    return std::unique_ptr<EndDecoder>(std::move(d));
  }
  why = Sprintf("%s 데이터는 끝을 스스로 표시하지 않는다", methodName(method));
  return std::unique_ptr<EndDecoder>();
}

}  // namespace

bool DecodeBudget::Spend(int64_t n, int64_t read_to) {
  decoded_ = CheckedAdd(decoded_, n).value_or(INT64_MAX);
  if (max_ratio_ <= 0 || decoded_ <= floor_) return true;
  return static_cast<double>(decoded_) <= max_ratio_ * static_cast<double>(read_to);
}

Result<CodedEnd> codedEnd(const Context& ctx, io::ReaderAt& ra, int64_t size, int64_t start, uint16_t method,
                          DecodeBudget& budget) {
  io::SectionReader section(ra, start, size - start);
  std::string why;
  Result<std::unique_ptr<EndDecoder>> decoder = NewEndDecoder(section, start, method, why);
  if (!decoder) return decoder.error();
  if (!why.empty()) return NoEnd(std::move(why));
  std::vector<std::byte> out(kDecodeOutput);
  uint32_t crc = 0;
  int64_t decoded = 0;
  for (uint64_t round = 0;; ++round) {
    if ((round & 63) == 0) {
      if (Error err = ctx.Err()) return err;
    }
    const EndDecoder::Step s = (*decoder)->Run(out);
    crc = crc32Of(crc, out.data(), s.made);
    decoded = CheckedAdd(decoded, static_cast<int64_t>(s.made)).value_or(INT64_MAX);
    if (!budget.Spend(static_cast<int64_t>(s.made), (*decoder)->Consumed())) {
      return NoEnd(
          Sprintf("끝을 찾으려고 %d 바이트에서 %d 바이트를 풀었는데 압축비 상한(%.0f:1)을 넘었다 — 압축 폭탄 "
                  "가능성",
                  (*decoder)->Consumed() - start, decoded, budget.MaxRatio()));
    }
    if (s.err) {
      if (s.err == codec::ErrNoMemory) return s.err;
      CodedEnd cut = NoEnd(Sprintf("%s 스트림을 끝까지 읽지 못했다: %v", methodName(method), s.err));
      cut.cut = IsCut(s.err) && (*decoder)->Consumed() == size;
      return cut;
    }
    if (s.end) break;
  }
  return CodedEnd{"", (*decoder)->Consumed(), crc, decoded};
}

}  // namespace qv::archive::zip

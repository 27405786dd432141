/*
 * Wraps zlib's raw DEFLATE decoder and encoder. Inflate pulls input through its InputBuffer into
 * zlib in chunks of at most 1 GiB and reports output, stream end or, on request, each block
 * boundary. It can also restart mid-stream from a noted bit position and 32 KiB window. Deflate
 * pushes input through zlib into a 64 KiB buffer that it empties to the sink after every zlib
 * call; Finish flushes the last block. Both create zlib state in New and set live_ only once init
 * succeeded, so the destructor ends only initialised state.
 */
#include "archive/codec/zlib_coder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "archive/codec/support.h"
#include "archive/codec/whole_deflate.h"

namespace qv::archive::codec {

namespace {

// zlib counts in uInt, 32 bits on every target we build for.
constexpr size_t kMaxChunk = size_t{1} << 30;

constexpr size_t kDeflateOutput = 64 * 1024;
// DEFLATE's history: how far back a match may reach.
constexpr size_t kWindow = 32768;

// zlib's next_in is not const, though inflate and deflate only read through it.
Bytef* InPtr(const std::byte* p) { return reinterpret_cast<Bytef*>(const_cast<std::byte*>(p)); }
Bytef* OutPtr(std::byte* p) { return reinterpret_cast<Bytef*>(p); }

}  // namespace

// libdeflate's CRC-32 uses the processor's carry-less multiply: several
// times zlib's, which the gzip reader otherwise spends a good part of its
// time in.
uint32_t Crc32(uint32_t crc, std::span<const std::byte> p) { return whole::Crc32(crc, p); }

uint32_t Crc32Combine(uint32_t first, uint32_t second, int64_t second_len) {
  // z_off_t is a long: 32 bits on Windows.
  return static_cast<uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(second_len)));
}

// --- Inflate ---------------------------------------------------------------

Inflate::Inflate(size_t input_capacity) : zs_(new z_stream{}), in_(input_capacity) {}

// live_ is set only after inflateInit2 succeeded, so a failed New never calls inflateEnd on
// uninitialised state.
Inflate::~Inflate() {
  if (live_) ::inflateEnd(zs_);
  delete zs_;
}

Result<std::unique_ptr<Inflate>> Inflate::New(size_t input_capacity) {
  return NoThrow([&]() -> Result<std::unique_ptr<Inflate>> {
    std::unique_ptr<Inflate> d(new Inflate(input_capacity));
    // Negative window bits select raw DEFLATE with a 32 KiB window: no zlib header or Adler-32
    // trailer is read.
    const int rc = ::inflateInit2(d->zs_, -MAX_WBITS);
    if (rc == Z_MEM_ERROR) return ErrNoMemory;
    if (rc != Z_OK) return Errorf("deflate: 디코더를 만들 수 없다 (zlib %d)", rc);
    d->live_ = true;
    return d;
  });
}

Error Inflate::Reset() {
  if (!live_) return NewError("deflate: 디코더가 이미 해제되었다");
  const int rc = ::inflateReset(zs_);
  if (rc != Z_OK) return Errorf("deflate: 디코더를 재설정할 수 없다 (zlib %d)", rc);
  return {};
}

Error Inflate::Reset(std::span<const std::byte> dictionary) { return ResetAt(0, 0, dictionary); }

// inflatePrime feeds the low bits of its value, so byte >> (8 - bits) moves the wanted high bits
// down; e.g. bits 3 and byte 0xA0 prime 0b101.
Error Inflate::ResetAt(int bits, uint8_t byte, std::span<const std::byte> window) {
  if (Error err = Reset()) return err;
  if (bits > 0) {
    const int rc = ::inflatePrime(zs_, bits, byte >> (8 - bits));
    if (rc != Z_OK) return Errorf("deflate: 시작 비트를 넣을 수 없다 (zlib %d)", rc);
  }
  if (window.empty()) return {};
  // zlib keeps only the window's worth; handing it more is allowed but wasted.
  if (window.size() > kWindow) window = window.last(kWindow);
  const int rc = ::inflateSetDictionary(zs_, InPtr(window.data()), static_cast<uInt>(window.size()));
  if (rc != Z_OK) return Errorf("deflate: 사전을 넣을 수 없다 (zlib %d)", rc);
  return {};
}

// zlib keeps in data_type's low three bits how many bits of the last input byte it has not used
// yet.
int Inflate::PendingBits() const { return zs_->data_type & 7; }

// inflateGetDictionary copies at most 32 KiB, fewer near the stream's start; n gives how many, and
// the vector is trimmed to it.
Result<std::vector<std::byte>> Inflate::Window() const {
  return NoThrow([&]() -> Result<std::vector<std::byte>> {
    std::vector<std::byte> w(kWindow);
    uInt n = 0;
    const int rc = ::inflateGetDictionary(zs_, OutPtr(w.data()), &n);
    if (rc != Z_OK) return Errorf("deflate: 창을 읽을 수 없다 (zlib %d)", rc);
    w.resize(n);
    return w;
  });
}

Inflate::Step Inflate::Run(std::span<std::byte> p, bool stop_at_block) {
  Step s;
  if (p.empty()) return s;
  if (!live_) {
    s.err = NewError("deflate: 디코더가 이미 해제되었다");
    return s;
  }
  for (;;) {
    // Refills only an empty buffer; ErrEOF is not returned here, since zlib may still finish from
    // what it holds and the checks below deal with an ended source.
    if (in_.Empty() && !in_.SourceEnded()) {
      if (Error err = in_.Fill(); err && err != io::ErrEOF) {
        s.err = err;
        return s;
      }
    }
    const std::span<const std::byte> data = in_.Data();
    // Each pass hands zlib at most 1 GiB each way; the rest waits for the next pass.
    const size_t give_in = std::min(data.size(), kMaxChunk);
    const size_t give_out = std::min(p.size() - s.n, kMaxChunk);
    zs_->next_in = InPtr(data.data());
    zs_->avail_in = static_cast<uInt>(give_in);
    zs_->next_out = OutPtr(p.data() + s.n);
    zs_->avail_out = static_cast<uInt>(give_out);
    const int rc = ::inflate(zs_, stop_at_block ? Z_BLOCK : Z_NO_FLUSH);
    const size_t used = give_in - zs_->avail_in;
    const size_t made = give_out - zs_->avail_out;
    in_.Consume(used);
    s.n += made;
    switch (rc) {
      case Z_STREAM_END:
        s.end = true;
        return s;
      case Z_OK:
      // Z_BUF_ERROR only means no progress was possible with this input; the loop refills and
      // tries again.
      case Z_BUF_ERROR:
        break;
      case Z_MEM_ERROR:
        s.err = ErrNoMemory;
        return s;
      default:  // Z_DATA_ERROR, and Z_NEED_DICT, which raw DEFLATE cannot ask
        s.err = Corrupt(Sprintf("deflate: 손상된 데이터 (입력 %d 바이트째 이전): %s", in_.Consumed(),
                                zs_->msg != nullptr ? zs_->msg : "zlib"));
        return s;
    }
    // Bit 7: just after a block's end; bit 6: in the final block.
    if (stop_at_block && rc == Z_OK && (zs_->data_type & 192) == 128) {
      s.block_end = true;
      return s;
    }
    // Any output returns at once, so the caller gets data as soon as zlib makes some.
    if (s.n > 0) return s;
    // No input taken, none buffered and the source ended: the stream stops short of its end.
    if (used == 0 && in_.Empty() && in_.SourceEnded()) {
      s.err = io::ErrUnexpectedEOF;
      return s;
    }
  }
}

// --- Deflate ---------------------------------------------------------------

Deflate::Deflate(int level, io::Writer& sink)
    : zs_(new z_stream{}), level_(std::clamp(level, 0, 9)), sink_(&sink), out_(kDeflateOutput) {}

Deflate::~Deflate() {
  if (live_) ::deflateEnd(zs_);
  delete zs_;
}

Result<std::unique_ptr<Deflate>> Deflate::New(int level, io::Writer& sink) {
  return NoThrow([&]() -> Result<std::unique_ptr<Deflate>> {
    std::unique_ptr<Deflate> e(new Deflate(level, sink));
    const int rc = ::deflateInit2(e->zs_, e->level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) return ErrNoMemory;
    if (rc != Z_OK) return Errorf("deflate: 인코더를 만들 수 없다 (zlib %d)", rc);
    e->live_ = true;
    return e;
  });
}

// Splits p into pieces of at most 1 GiB, as avail_in is a uInt.
Error Deflate::Write(std::span<const std::byte> p) {
  while (!p.empty()) {
    const size_t take = std::min(p.size(), kMaxChunk);
    if (Error err = Pump(p.first(take), Z_NO_FLUSH)) return err;
    p = p.subspan(take);
  }
  return {};
}

Error Deflate::Finish() { return Pump({}, Z_FINISH); }

Error Deflate::Reset(io::Writer& sink) {
  if (!live_) return NewError("deflate: 인코더가 이미 해제되었다");
  const int rc = ::deflateReset(zs_);
  if (rc != Z_OK) return Errorf("deflate: 인코더를 재설정할 수 없다 (zlib %d)", rc);
  sink_ = &sink;
  return {};
}

// Each pass gives deflate the whole out_ and writes what it made to the sink, so nothing is held
// between calls. With Z_FINISH it loops until Z_STREAM_END. Otherwise it stops once deflate left
// output space unused and took all input, meaning it had nothing more to emit.
Error Deflate::Pump(std::span<const std::byte> p, int flush) {
  if (!live_) return NewError("deflate: 인코더가 이미 해제되었다");
  zs_->next_in = InPtr(p.data());
  zs_->avail_in = static_cast<uInt>(p.size());
  for (;;) {
    zs_->next_out = OutPtr(out_.data());
    zs_->avail_out = static_cast<uInt>(out_.size());
    const int rc = ::deflate(zs_, flush);
    if (rc == Z_STREAM_ERROR) return Errorf("deflate: 인코더 상태 오류 (zlib %d)", rc);
    const size_t made = out_.size() - zs_->avail_out;
    if (Error err = WriteAll(*sink_, std::span<const std::byte>(out_).first(made))) return err;
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return {};
    } else if (zs_->avail_out != 0 && zs_->avail_in == 0) {
      return {};
    }
  }
}

}  // namespace qv::archive::codec

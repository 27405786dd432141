#include "archive/codec/deflate.h"

#include <algorithm>

#include "archive/codec/support.h"
#include "archive/codec/whole_deflate.h"
#include "archive/codec/zlib_coder.h"

namespace qv::archive::codec::deflate {

namespace {

constexpr size_t kDecoderInput = 32 * 1024;

class FlateDecoder final : public Decoder {
 public:
  explicit FlateDecoder(std::unique_ptr<Inflate> core) : core_(std::move(core)) {}

  Error Reset(io::Reader& source) override {
    if (Error err = core_->Reset()) return err;
    core_->Input().Attach(source);
    err_ = {};
    return {};
  }

  io::IoResult Read(std::span<std::byte> p) override {
    return NoThrowIo([&] { return ReadSome(p); });
  }

  // Read has reported every decoding error already; Close only lets go of
  // the source.
  Error Close() override {
    core_->Input().Detach();
    err_ = io::ErrClosed;
    return {};
  }

 private:
  io::IoResult ReadSome(std::span<std::byte> p) {
    if (p.empty()) return {};
    if (err_) return {0, err_};
    const Inflate::Step s = core_->Run(p);
    if (s.err) err_ = s.err;
    else if (s.end) err_ = io::ErrEOF;
    if (s.n > 0) return {s.n, {}};
    return {0, err_};
  }

  std::unique_ptr<Inflate> core_;
  Error err_ = io::ErrClosed;  // until the first Reset
};

Result<std::unique_ptr<Decoder>> FreshDecoder(io::Reader& source) {
  Result<std::unique_ptr<Inflate>> core = Inflate::New(kDecoderInput);
  if (!core) return core.error();
  auto d = std::make_unique<FlateDecoder>(std::move(*core));
  if (Error err = d->Reset(source)) return err;
  return std::unique_ptr<Decoder>(std::move(d));
}

// Owns its decoder until Close hands it back to the pool.
class PooledReader final : public io::ReadCloser {
 public:
  explicit PooledReader(std::unique_ptr<Decoder> rc) : rc_(std::move(rc)) {}
  ~PooledReader() override { (void)Close(); }

  io::IoResult Read(std::span<std::byte> p) override {
    if (closed_) return {0, io::ErrClosed};
    return rc_->Read(p);
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Error err = rc_->Close();
    Pool().Put(std::move(rc_));
    return err;
  }

 private:
  std::unique_ptr<Decoder> rc_;
  bool closed_ = false;
};

// The bytes already taken from a source, then the rest of the source (or the
// error it gave): what a streaming decoder that started over would have
// read.
class Replay final : public io::Reader {
 public:
  Replay(std::span<const std::byte> held, io::Reader* rest, Error err)
      : held_(held), rest_(rest), err_(std::move(err)) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (!held_.empty()) {
      const size_t n = std::min(p.size(), held_.size());
      std::copy_n(held_.begin(), n, p.begin());
      held_ = held_.subspan(n);
      return {n, {}};
    }
    if (err_) return {0, err_};
    if (rest_ == nullptr) return {0, io::ErrEOF};
    return rest_->Read(p);
  }

 private:
  std::span<const std::byte> held_;
  io::Reader* rest_;
  Error err_;
};

// A stream whose decoded size is known and small, decoded in one call
// (whole_deflate.h) at the first Read and then handed out. Anything else —
// damaged data, a stream that ends early or decodes to another size, a
// source failing part way, far more input than such a stream needs — goes
// to the streaming decoder over the same bytes, so its errors and its bytes
// are exactly what that decoder gives.
class WholeReader final : public io::ReadCloser {
 public:
  WholeReader(io::Reader& source, size_t size, size_t packed_hint)
      : source_(source), size_(size), packedHint_(packed_hint) {}
  ~WholeReader() override { (void)Close(); }

  io::IoResult Read(std::span<std::byte> p) override {
    return NoThrowIo([&]() -> io::IoResult {
      if (closed_) return {0, io::ErrClosed};
      if (!started_) {
        started_ = true;
        if (Error err = Start()) {
          err_ = err;
          return {0, err_};
        }
      }
      if (stream_) return stream_->Read(p);
      if (p.empty()) return {};
      if (pos_ == size_) return {0, io::ErrEOF};
      const size_t n = std::min(p.size(), size_ - pos_);
      std::copy_n(out_.get() + pos_, n, p.data());
      pos_ += n;
      return {n, {}};
    });
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Error err;
    if (stream_) err = stream_->Close();
    stream_.reset();
    replay_.reset();
    packed_.reset();
    out_.reset();
    return err;
  }

 private:
  // Any valid stream of size_ bytes takes far less input than this; a source
  // that holds more is left to the streaming decoder (which stops at the
  // stream's end as this one would).
  size_t PackedCap() const { return size_ + size_ / 8 + 64 * 1024; }

  Error Start() {
    const size_t cap = PackedCap();
    // Grown without clearing: every byte is written by the source first. One
    // byte past a known packed size leaves room for the read that ends it.
    size_t room = std::min(cap, packedHint_ > 0 ? packedHint_ + 1 : size_ / 2 + 4096);
    packed_ = std::make_unique_for_overwrite<std::byte[]>(std::max<size_t>(room, 1));
    Error failed;
    bool ended = false;
    int empty = 0;
    while (held_ < cap) {
      if (held_ == room) {
        const size_t more = std::min(cap, std::max<size_t>(room * 2, 64 * 1024));
        auto bigger = std::make_unique_for_overwrite<std::byte[]>(more);
        std::copy_n(packed_.get(), held_, bigger.get());
        packed_ = std::move(bigger);
        room = more;
      }
      const io::IoResult r = source_.Read(std::span(packed_.get() + held_, room - held_));
      held_ += r.n;
      if (r.n > 0) {
        empty = 0;
      } else if (!r.err && ++empty >= io::kMaxEmptyReads) {
        failed = io::ErrNoProgress;
        break;
      }
      if (r.err == io::ErrEOF) {
        ended = true;
        break;
      }
      if (r.err) {
        failed = r.err;
        break;
      }
    }
    const std::span<const std::byte> held(packed_.get(), held_);
    if (ended) {
      out_ = std::make_unique_for_overwrite<std::byte[]>(std::max<size_t>(size_, 1));
      Result<whole::Inflated> got = whole::Inflate(held, std::span(out_.get(), size_));
      if (!got) return got.error();
      if (got->ok) {
        packed_.reset();
        return {};
      }
      out_.reset();
    }
    // Started over by the streaming decoder, on what was read and then
    // whatever the source still holds or the error it gave.
    replay_ = std::make_unique<Replay>(held, ended ? nullptr : &source_, failed);
    Result<io::ReadCloserPtr> s = NewReader(*replay_, Params());
    if (!s) return s.error();
    stream_ = std::move(*s);
    return {};
  }

  io::Reader& source_;
  const size_t size_;
  const size_t packedHint_;
  std::unique_ptr<std::byte[]> packed_;
  size_t held_ = 0;  // bytes of packed_ read from the source
  std::unique_ptr<std::byte[]> out_;
  size_t pos_ = 0;
  std::unique_ptr<Replay> replay_;
  io::ReadCloserPtr stream_;
  Error err_;
  bool started_ = false;
  bool closed_ = false;
};

// Encoders kept between members: making one allocates and clears about
// 300 KiB, which costs more than compressing a small file. One per worker of
// a busy writer; more would only hold memory.
using EncoderPool = IdlePool<std::unique_ptr<Deflate>>;
constexpr size_t kMaxIdleEncoders = 32;

EncoderPool& Encoders() {
  static auto* pool = new EncoderPool(kMaxIdleEncoders);  // never destroyed: writers may close during exit
  return *pool;
}

// Gives its encoder back to the pool after a clean Finish.
class FlateWriter final : public io::WriteCloser {
 public:
  explicit FlateWriter(std::unique_ptr<Deflate> core) : core_(std::move(core)) {}

  io::IoResult Write(std::span<const std::byte> p) override {
    return NoThrowIo([&]() -> io::IoResult {
      if (closed_) return {0, io::ErrClosed};
      if (err_) return {0, err_};
      if ((err_ = core_->Write(p))) return {0, err_};
      return {p.size(), {}};
    });
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    Error err = err_ ? err_ : NoThrow([&] { return core_->Finish(); });
    if (!err) Encoders().Put(std::move(core_));
    core_.reset();
    return err;
  }

 private:
  std::unique_ptr<Deflate> core_;
  Error err_;
  bool closed_ = false;
};

}  // namespace

ReaderPool& Pool() {
  static auto* pool = new ReaderPool(kMaxIdleReaders);  // never destroyed: readers may close during exit
  return *pool;
}

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    if (const int64_t size = p.Int("raw_size", -1); size >= 0 && size <= kWholeDecodeLimit) {
      const int64_t packed = std::clamp<int64_t>(p.Int("packed_size", 0), 0, kWholeDecodeLimit);
      return io::ReadCloserPtr(
          std::make_unique<WholeReader>(source, static_cast<size_t>(size), static_cast<size_t>(packed)));
    }
    std::unique_ptr<Decoder> d = Pool().Take();
    if (d && d->Reset(source)) d.reset();
    if (!d) {
      Result<std::unique_ptr<Decoder>> fresh = FreshDecoder(source);
      if (!fresh) return fresh.error();
      d = std::move(*fresh);
    }
    return io::ReadCloserPtr(std::make_unique<PooledReader>(std::move(d)));
  });
}

Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params& p) {
  return NoThrow([&]() -> Result<io::WriteCloserPtr> {
    const int level = static_cast<int>(std::clamp<int64_t>(p.Int("level", 6), 0, 9));
    std::unique_ptr<Deflate> idle = Encoders().TakeIf([level](const auto& e) { return e->Level() == level; });
    if (idle && !idle->Reset(target)) return io::WriteCloserPtr(std::make_unique<FlateWriter>(std::move(idle)));
    Result<std::unique_ptr<Deflate>> core = Deflate::New(level, target);
    if (!core) return core.error();
    return io::WriteCloserPtr(std::make_unique<FlateWriter>(std::move(*core)));
  });
}

int64_t MemoryFor(const Params& p, bool for_writing) {
  if (!for_writing) return 256 * kKiB;
  const int64_t level = p.Int("level", 6);
  if (level <= 1) return 512 * kKiB;
  if (level <= 6) return 1 * kMiB;
  return 2 * kMiB;
}

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "deflate", .NewReader = NewReader, .NewWriter = NewWriter, .MemoryFor = MemoryFor,
                        .Concurrency = 0};
}

}  // namespace qv::archive::codec::deflate

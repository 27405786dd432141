/*
 * Provides the streams a 7z folder decoder is chained from: one pack stream read at an offset in
 * the archive, a wrapper that keeps a decoder's source alive, a cut to an exact length, an empty
 * stream, and a Brotli reader for one plain stream or a run of framed ones. Each factory at the
 * end hands one out as a ReadCloserPtr; PackReader keeps only a reference to the archive, which
 * must outlive it.
 */
#include "archive/format/sevenz/streams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "archive/binary.h"
#include "archive/codec/read_only.h"
#include "archive/errors.h"

namespace qv::archive::sevenz {

namespace {

class PackReader final : public io::ReadCloser {
 public:
  PackReader(io::ReaderAt& in, int64_t off, int64_t n) : section_(in, off, n) {}
  io::IoResult Read(std::span<std::byte> p) override {
    io::IoResult r = section_.Read(p);
    // The pack stream was checked to lie inside the archive; an end inside
    // it means the archive got shorter or the source failed.
    if (r.err == io::ErrEOF && section_.Size() > 0 && r.n == 0 && !AtEnd()) r.err = io::ErrUnexpectedEOF;
    return r;
  }
  Error Close() override { return {}; }

 private:
  // A failed seek counts as not at the end, so the empty read is reported as an unexpected end.
  bool AtEnd() {
    Result<int64_t> pos = section_.Seek(0, io::Whence::kCurrent);
    return pos && *pos >= section_.Size();
  }
  io::SectionReader section_;
};

class Owning final : public io::ReadCloser {
 public:
  Owning(io::ReadCloserPtr src, io::ReadCloserPtr dec) : src_(std::move(src)), dec_(std::move(dec)) {}
  // The decoder is destroyed first, while the source it reads is still alive.
  ~Owning() override { dec_.reset(); }
  io::IoResult Read(std::span<std::byte> p) override { return dec_->Read(p); }
  Error Close() override {
    // Both are closed even when the first close fails; the decoder's error is the one returned.
    Error a = dec_->Close();
    Error b = src_->Close();
    return a ? a : b;
  }

 private:
  io::ReadCloserPtr src_;  // declared first: destroyed after dec_, which reads it
  io::ReadCloserPtr dec_;
};

class Exact final : public io::ReadCloser {
 public:
  Exact(io::ReadCloserPtr r, uint64_t n) : r_(std::move(r)), left_(n) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {};
    if (left_ == 0) return {0, io::ErrEOF};
    if (p.size() > left_) p = p.first(static_cast<size_t>(left_));
    io::IoResult r = r_->Read(p);
    left_ -= r.n;
    // An end exactly at n bytes is success, passed on as ErrEOF below; an end before n is a cut.
    if (r.err == io::ErrEOF) {
      if (left_ > 0) return {r.n, io::ErrUnexpectedEOF};
      r.err = {};
    }
    // ErrEOF arrives with the last bytes: for n = 10, reads of 6 then 4 give {6, none} then {4,
    // ErrEOF}.
    if (!r.err && left_ == 0) r.err = io::ErrEOF;
    return r;
  }
  Error Close() override { return r_->Close(); }

 private:
  io::ReadCloserPtr r_;
  uint64_t left_;
};

class Empty final : public io::ReadCloser {
 public:
  io::IoResult Read(std::span<std::byte>) override { return {0, io::ErrEOF}; }
  Error Close() override { return {}; }
};

constexpr uint32_t kSkippableMagic = 0x184D2A50;
constexpr size_t kFrameHeader = 16;

// Brotli frames as zstd-style skippable frames: magic, 4-byte length (8),
// 4-byte compressed size, "BR", 2-byte size hint; then the Brotli stream.
class BrotliFrames final : public io::ReadCloser {
 public:
  explicit BrotliFrames(io::ReadCloserPtr in) : in_(std::move(in)) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {};
    // A frame that decodes to nothing leads on to the next; after io::kMaxEmptyReads rounds with
    // no bytes and no error, Read gives up with ErrNoProgress.
    for (int empty = 0; empty < io::kMaxEmptyReads; ++empty) {
      if (err_) return {0, err_};
      if (!dec_) {
        if (Error err = NextFrame()) {
          // Kept, so this and every later Read return it.
          err_ = err;
          continue;
        }
      }
      io::IoResult r = dec_->Read(p);
      if (r.err == io::ErrEOF) {
        dec_->Close();
        dec_.reset();
        limit_.reset();
        // Plain input holds one Brotli stream, so its end ends everything; framed input goes on to
        // the next header.
        if (!framed_) err_ = io::ErrEOF;
        r.err = {};
      }
      if (r.n > 0 || r.err) return r;
    }
    return {0, io::ErrNoProgress};
  }

  Error Close() override {
    // Decoder and limit go before in_ is closed, as both read from it.
    dec_.reset();
    limit_.reset();
    return in_->Close();
  }

 private:
  Error NextFrame() {
    std::array<std::byte, kFrameHeader> h{};
    // The first read takes only the four bytes that tell framed input from plain.
    io::IoResult r = io::ReadFull(*in_, std::span(h).first(first_ ? 4 : kFrameHeader));
    const bool was_first = first_;
    first_ = false;
    // In framed input, a clean end where a next header would start is the normal end; any other
    // end is a cut.
    if (r.err == io::ErrEOF && !was_first && framed_) return io::ErrEOF;
    if (r.err) return r.err == io::ErrEOF ? io::ErrUnexpectedEOF : r.err;
    if (was_first) {
      if (LE32(h.data()) != kSkippableMagic) {
        // A plain stream: the four bytes already read go first.
        head_ = std::make_unique<io::BytesReader>(std::string(reinterpret_cast<const char*>(h.data()), 4));
        joined_ = std::make_unique<io::MultiReader>(std::vector<io::Reader*>{head_.get(), in_.get()});
        return Start(*joined_);
      }
      framed_ = true;
      // The remaining twelve header bytes after the magic.
      r = io::ReadFull(*in_, std::span(h).subspan(4));
      if (r.err) return r.err == io::ErrEOF ? io::ErrUnexpectedEOF : r.err;
    } else if (LE32(h.data()) != kSkippableMagic) {
      return Errorf("%w: Brotli 프레임 머리가 없다", ErrCorrupt);
    }
    if (LE32(h.data() + 4) != 8 || h[12] != std::byte{'B'} || h[13] != std::byte{'R'}) {
      return Errorf("%w: Brotli 프레임 머리가 잘못되었다", ErrCorrupt);
    }
    // The decoder sees only the frame's compressed size from bytes 8..11, so it stops before the
    // next header.
    limit_ = std::make_unique<io::LimitedReader>(*in_, static_cast<int64_t>(LE32(h.data() + 8)));
    return Start(*limit_);
  }

  Error Start(io::Reader& src) {
    Result<io::ReadCloserPtr> d = codec::brotli::NewReader(src, Params());
    if (!d) return d.error();
    dec_ = std::move(*d);
    return {};
  }

  io::ReadCloserPtr in_;
  // Kept for the reader's life: joined_ reads from head_ and in_, and the plain-stream decoder
  // reads joined_.
  std::unique_ptr<io::BytesReader> head_;
  std::unique_ptr<io::MultiReader> joined_;
  std::unique_ptr<io::LimitedReader> limit_;
  io::ReadCloserPtr dec_;
  bool first_ = true;
  bool framed_ = false;
  // Sticky end or error, returned by every later Read.
  Error err_;
};

}  // namespace

io::ReadCloserPtr NewPackReader(io::ReaderAt& in, int64_t off, int64_t n) {
  return std::make_unique<PackReader>(in, off, n);
}

Result<io::ReadCloserPtr> OwnSource(io::ReadCloserPtr src, io::ReadCloserPtr dec) {
  return io::ReadCloserPtr(std::make_unique<Owning>(std::move(src), std::move(dec)));
}

Result<io::ReadCloserPtr> LimitExact(io::ReadCloserPtr r, uint64_t n) {
  return io::ReadCloserPtr(std::make_unique<Exact>(std::move(r), n));
}

Result<io::ReadCloserPtr> NewBrotliFrames(io::ReadCloserPtr in) {
  return io::ReadCloserPtr(std::make_unique<BrotliFrames>(std::move(in)));
}

io::ReadCloserPtr NewEmptyReader() { return std::make_unique<Empty>(); }

}  // namespace qv::archive::sevenz

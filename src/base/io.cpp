/*
 * Implements the stream helpers and small readers and writers declared in io.h. The loops in
 * ReadFull, CopyBuffer and ReadAll call Read repeatedly, use any bytes before looking at the
 * error, and count reads that return neither bytes nor an error; kMaxEmptyReads of those in a row
 * ends the loop with ErrNoProgress. End of data is recognised by comparing each result's error
 * with ErrEOF using ==. SectionReader and BytesReader keep a sequential position and build Read on
 * their own ReadAt, while BufferedWriter keeps the first error it meets and returns it from every
 * later call.
 */
#include "base/io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace qv::io {

// These are single objects that the functions below and their callers compare with ==, so each
// sentinel is defined once here.
const Error ErrEOF = NewError("EOF");
const Error ErrUnexpectedEOF = NewError("unexpected EOF");
const Error ErrClosed = NewError("io: read/write on closed pipe");
const Error ErrShortWrite = NewError("short write");
const Error ErrInvalidSeek = NewError("io: invalid seek");
const Error ErrNoProgress = NewError("multiple Read calls return no data or error");

namespace {

constexpr size_t kCopyBuffer = 64 * 1024;

}  // namespace

IoResult ReadFull(Reader& r, std::span<std::byte> p) {
  size_t done = 0;
  int empty = 0;
  while (done < p.size()) {
    IoResult got = r.Read(p.subspan(done));
    done += got.n;
    if (got.err) {
      // ErrEOF that arrives with the last needed bytes still counts as a full read: for a 10-byte
      // p, a read of {10, ErrEOF} gives {10, {}}.
      if (got.err == ErrEOF && done >= p.size()) return {done, {}};
      // Nothing read at all gives ErrEOF, while a partial read, such as 4 of 10 bytes, gives
      // ErrUnexpectedEOF.
      if (got.err == ErrEOF) return {done, done == 0 ? ErrEOF : ErrUnexpectedEOF};
      return {done, got.err};
    }
    // Any read that returns bytes resets the counter, so only a run of empty reads in a row fails.
    if (got.n == 0 && ++empty >= kMaxEmptyReads) return {done, ErrNoProgress};
    if (got.n != 0) empty = 0;
  }
  return {done, {}};
}

IoResult ReadFullAt(ReaderAt& r, std::span<std::byte> p, int64_t off) {
  IoResult got = r.ReadAt(p, off);
  if (got.n == p.size()) return {got.n, {}};
  // A short count with no error is also treated as end of data, so 0 of 8 bytes gives ErrEOF and 3
  // of 8 gives ErrUnexpectedEOF. Other errors pass through with their count.
  if (got.err == ErrEOF || !got.err) return {got.n, got.n == 0 ? ErrEOF : ErrUnexpectedEOF};
  return got;
}

CopyResult CopyBuffer(Writer& dst, Reader& src, std::span<std::byte> buf) {
  CopyResult out;
  int empty = 0;
  for (;;) {
    IoResult got = src.Read(buf);
    if (got.n > 0) {
      empty = 0;
      IoResult put = dst.Write(buf.first(got.n));
      out.n += static_cast<int64_t>(put.n);
      if (put.err) return {out.n, put.err};
      // A writer that returns fewer bytes without an error breaks Writer's rule, and the copy
      // stops with ErrShortWrite.
      if (put.n != got.n) return {out.n, ErrShortWrite};
    } else if (!got.err && ++empty >= kMaxEmptyReads) {
      return {out.n, ErrNoProgress};
    }
    // ErrEOF becomes an empty error, which is why CopyResult never holds ErrEOF.
    if (got.err) return {out.n, got.err == ErrEOF ? Error() : got.err};
  }
}

CopyResult Copy(Writer& dst, Reader& src) {
  std::vector<std::byte> buf(kCopyBuffer);
  return CopyBuffer(dst, src, buf);
}

CopyResult CopyN(Writer& dst, Reader& src, int64_t n) {
  LimitedReader limited(src, n);
  CopyResult out = Copy(dst, limited);
  // LimitedReader's ErrEOF is cleared by Copy, so a source that ends early is detected only by the
  // count: for n = 100 and 60 copied, the result is ErrUnexpectedEOF.
  if (!out.err && out.n < n) out.err = ErrUnexpectedEOF;
  return out;
}

Result<std::string> ReadAll(Reader& r) {
  std::string out;
  std::array<std::byte, 16 * 1024> buf;
  int empty = 0;
  for (;;) {
    IoResult got = r.Read(buf);
    // The bytes are appended before the error is checked, so data that arrives together with
    // ErrEOF is kept.
    out.append(AsText(std::span(buf).first(got.n)));
    if (got.err == ErrEOF) return out;
    if (got.err) return got.err;
    if (got.n == 0 && ++empty >= kMaxEmptyReads) return ErrNoProgress;
    if (got.n != 0) empty = 0;
  }
}

IoResult LimitedReader::Read(std::span<std::byte> p) {
  if (left_ <= 0) return {0, ErrEOF};
  // The request is capped at the bytes left, so the wrapped reader is never asked to read past the
  // limit.
  if (static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(left_)) p = p.first(static_cast<size_t>(left_));
  IoResult got = r_.Read(p);
  left_ -= static_cast<int64_t>(got.n);
  return got;
}

SectionReader::SectionReader(ReaderAt& r, int64_t off, int64_t n) : r_(r), base_(off), pos_(off) {
  // An n that would run past the largest offset is clamped, not wrapped.
  limit_ = (n > std::numeric_limits<int64_t>::max() - off) ? std::numeric_limits<int64_t>::max() : off + n;
}

IoResult SectionReader::Read(std::span<std::byte> p) {
  if (pos_ >= limit_) return {0, ErrEOF};
  const int64_t left = limit_ - pos_;
  if (static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(left)) p = p.first(static_cast<size_t>(left));
  IoResult got = r_.ReadAt(p, pos_);
  pos_ += static_cast<int64_t>(got.n);
  return got;
}

IoResult SectionReader::ReadAt(std::span<std::byte> p, int64_t off) {
  if (off < 0 || off >= Size()) return {0, ErrEOF};
  const int64_t abs = base_ + off;
  const int64_t left = limit_ - abs;
  // A read crossing the section's end is cut there, and ErrEOF is added because a short count must
  // come with an error.
  if (static_cast<uint64_t>(p.size()) > static_cast<uint64_t>(left)) {
    IoResult got = r_.ReadAt(p.first(static_cast<size_t>(left)), abs);
    if (!got.err) got.err = ErrEOF;
    return got;
  }
  return r_.ReadAt(p, abs);
}

Result<int64_t> SectionReader::Seek(int64_t offset, Whence whence) {
  int64_t from = 0;
  switch (whence) {
    case Whence::kStart: from = base_; break;
    case Whence::kCurrent: from = pos_; break;
    case Whence::kEnd: from = limit_; break;
  }
  int64_t target;
  // Seeking beyond limit_ is allowed and later Reads return ErrEOF; only a position before the
  // section start fails. The result is relative to base_.
  if (__builtin_add_overflow(from, offset, &target) || target < base_) return ErrInvalidSeek;
  pos_ = target;
  return pos_ - base_;
}

IoResult MultiReader::Read(std::span<std::byte> p) {
  while (current_ < readers_.size()) {
    IoResult got = readers_[current_]->Read(p);
    if (got.err == ErrEOF) {
      ++current_;
      got.err = {};
      // Bytes that came with one reader's ErrEOF are returned without an error, so the caller does
      // not stop before the next reader. An empty result instead moves straight on to the next
      // reader.
      if (got.n > 0) return got;
      continue;
    }
    return got;
  }
  return {0, ErrEOF};
}

IoResult BytesReader::Read(std::span<std::byte> p) {
  IoResult got = ReadAt(p, pos_);
  pos_ += static_cast<int64_t>(got.n);
  // Read reports ErrEOF only on a call that returns no bytes.
  if (got.n > 0 && got.err == ErrEOF) got.err = {};
  return got;
}

IoResult BytesReader::ReadAt(std::span<std::byte> p, int64_t off) {
  if (off < 0) return {0, ErrInvalidSeek};
  // An empty span at or past the end returns {0, {}}, as io.h requires for empty reads.
  if (off >= Size()) return {0, p.empty() ? Error() : ErrEOF};
  const size_t n = std::min(p.size(), data_.size() - static_cast<size_t>(off));
  std::copy_n(reinterpret_cast<const std::byte*>(data_.data()) + off, n, p.data());
  return {n, n < p.size() ? ErrEOF : Error()};
}

Result<int64_t> BytesReader::Seek(int64_t offset, Whence whence) {
  const int64_t from = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? pos_ : Size();
  int64_t target;
  if (__builtin_add_overflow(from, offset, &target) || target < 0) return ErrInvalidSeek;
  pos_ = target;
  return pos_;
}

IoResult StringWriter::Write(std::span<const std::byte> p) {
  data_.append(AsText(p));
  return {p.size(), {}};
}

BufferedWriter::BufferedWriter(Writer& w, size_t size) : w_(w), buf_(size == 0 ? 1 : size) {}

IoResult BufferedWriter::Write(std::span<const std::byte> p) {
  if (err_) return {0, err_};
  const size_t total = p.size();
  while (!p.empty()) {
    // Writes bypass the buffer only when it is empty, which keeps bytes in order.
    if (used_ == 0 && p.size() >= buf_.size()) {
      const IoResult r = w_.Write(p);
      if (r.err) {
        err_ = r.err;
        return {total - p.size() + r.n, err_};
      }
      break;
    }
    const size_t n = std::min(p.size(), buf_.size() - used_);
    std::memcpy(buf_.data() + used_, p.data(), n);
    used_ += n;
    p = p.subspan(n);
    if (used_ == buf_.size()) {
      // On a failed flush, the count includes this call's bytes already copied into the buffer.
      if (Error err = Flush()) return {total - p.size(), err};
    }
  }
  return {total, {}};
}

Error BufferedWriter::Flush() {
  if (err_) return err_;
  if (used_ == 0) return {};
  const IoResult r = w_.Write(std::span<const std::byte>(buf_.data(), used_));
  if (r.err) {
    err_ = r.err;
    return err_;
  }
  // used_ is cleared only after a successful write. A failed flush is never retried, because err_
  // now sticks.
  used_ = 0;
  return {};
}

namespace {

class NopCloserReader final : public ReadCloser {
 public:
  explicit NopCloserReader(std::unique_ptr<Reader> r) : r_(std::move(r)) {}
  IoResult Read(std::span<std::byte> p) override { return r_->Read(p); }
  Error Close() override { return {}; }

 private:
  std::unique_ptr<Reader> r_;
};

}  // namespace

ReadCloserPtr NopCloser(std::unique_ptr<Reader> r) { return std::make_unique<NopCloserReader>(std::move(r)); }

}  // namespace qv::io

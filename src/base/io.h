// Byte streams with the read rules the archive code is written against:
//
// - `Read` returns {n, err}. n > 0 may come together with an error or with
//   `ErrEOF`; callers use the n bytes first, then look at err. End of data is
//   `ErrEOF` (never a short read alone). A read of an empty span returns {0,{}}.
// - `ReaderAt::ReadAt` reads at an absolute offset, keeps no position and is
//   safe to call from several threads at once. A short count always comes
//   with an error (`ErrEOF` at the end of data).
// - `Closer::Close` is idempotent: the second call does nothing and reports
//   success.
// - Optional abilities (Peek, positional reads, volume indexes, stream
//   metadata) are separate interfaces found with dynamic_cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace qv::io {

extern const Error ErrEOF;            // "EOF"
extern const Error ErrUnexpectedEOF;  // "unexpected EOF"
extern const Error ErrClosed;         // "io: read/write on closed pipe"
extern const Error ErrShortWrite;     // "short write"
extern const Error ErrInvalidSeek;    // "io: invalid seek"
// A source that keeps answering neither bytes nor an error: loops give up
// after kMaxEmptyReads such reads in a row instead of spinning.
extern const Error ErrNoProgress;     // "multiple Read calls return no data or error"
inline constexpr int kMaxEmptyReads = 100;

struct IoResult {
  size_t n = 0;
  Error err;
};

struct Reader {
  virtual ~Reader() = default;
  virtual IoResult Read(std::span<std::byte> p) = 0;
};

struct ReaderAt {
  virtual ~ReaderAt() = default;
  virtual IoResult ReadAt(std::span<std::byte> p, int64_t off) = 0;
};

struct Writer {
  virtual ~Writer() = default;
  // Writes all of p or returns an error; n < p.size() always comes with one.
  virtual IoResult Write(std::span<const std::byte> p) = 0;
};

struct Closer {
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

enum class Whence { kStart = 0, kCurrent = 1, kEnd = 2 };

struct Seeker {
  virtual ~Seeker() = default;
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
};

// A sink that can take back what was written after a place it told: the
// temporary file of a rewrite, which drops a member whose input failed
// half-way.
struct Rewinder {
  virtual ~Rewinder() = default;
  // Where the next byte written goes.
  virtual Result<int64_t> Tell() = 0;
  // Drops every byte from `at` (a place Tell gave) on; writing goes on there.
  virtual Error Rewind(int64_t at) = 0;
};

// Closer is a virtual base so that one object can be both a ReadCloser and a
// WriteCloser (an open file) with a single Close.
struct ReadCloser : Reader, virtual Closer {};
struct WriteCloser : Writer, virtual Closer {};

using ReadCloserPtr = std::unique_ptr<ReadCloser>;
using WriteCloserPtr = std::unique_ptr<WriteCloser>;

// Views of raw memory as byte spans.
inline std::span<const std::byte> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}
inline std::string_view AsText(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Reads exactly p.size() bytes: ErrEOF when nothing was read, ErrUnexpectedEOF
// when the data ended part way, otherwise the first error.
IoResult ReadFull(Reader& r, std::span<std::byte> p);

// The same for a positional reader: a short read at the end of data is
// ErrUnexpectedEOF (ErrEOF only when nothing at all was there).
IoResult ReadFullAt(ReaderAt& r, std::span<std::byte> p, int64_t off);

struct CopyResult {
  int64_t n = 0;
  Error err;  // empty at the end of the source; never ErrEOF
};

// Copies until the source ends, using the caller's buffer (not empty).
CopyResult CopyBuffer(Writer& dst, Reader& src, std::span<std::byte> buf);
// Copies with a buffer of its own (64 KiB).
CopyResult Copy(Writer& dst, Reader& src);
// Copies exactly n bytes; fewer is ErrUnexpectedEOF (or the source's error).
CopyResult CopyN(Writer& dst, Reader& src, int64_t n);

// Reads everything; for small streams (names, headers, tests).
Result<std::string> ReadAll(Reader& r);

// Reads at most n bytes of r, then reports ErrEOF. Does not own r.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& r, int64_t n) : r_(r), left_(n) {}
  IoResult Read(std::span<std::byte> p) override;
  int64_t Remaining() const { return left_; }

 private:
  Reader& r_;
  int64_t left_;
};

// The bytes [off, off+n) of a positional reader, readable sequentially and
// positionally. Does not own the underlying reader; its sequential position
// belongs to one thread at a time, ReadAt is as thread-safe as the source.
class SectionReader final : public Reader, public ReaderAt, public Seeker {
 public:
  SectionReader(ReaderAt& r, int64_t off, int64_t n);
  IoResult Read(std::span<std::byte> p) override;
  IoResult ReadAt(std::span<std::byte> p, int64_t off) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  int64_t Size() const { return limit_ - base_; }

 private:
  ReaderAt& r_;
  int64_t base_, pos_, limit_;
};

// The concatenation of several readers, read one after another. Does not own
// them.
class MultiReader final : public Reader {
 public:
  explicit MultiReader(std::vector<Reader*> readers) : readers_(std::move(readers)) {}
  IoResult Read(std::span<std::byte> p) override;

 private:
  std::vector<Reader*> readers_;
  size_t current_ = 0;
};

// A reader over memory it owns; also positional and seekable. Handy wherever
// a small buffer must pass as a stream.
class BytesReader final : public ReadCloser, public ReaderAt, public Seeker {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  IoResult Read(std::span<std::byte> p) override;
  IoResult ReadAt(std::span<std::byte> p, int64_t off) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  Error Close() override { return {}; }
  int64_t Size() const { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// A writer that appends to a string it owns.
class StringWriter final : public WriteCloser {
 public:
  IoResult Write(std::span<const std::byte> p) override;
  Error Close() override { return {}; }
  const std::string& str() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  std::string data_;
};

// Gathers small writes into one buffer so that a stream of headers and
// short members reaches the underlying writer in large pieces. A write at
// least as large as the buffer goes straight through once the buffer is
// empty. The first error sticks: every later Write and Flush returns it.
// Flush before the underlying writer is used on its own again; nothing is
// flushed on destruction, since a writer abandoned after an error must not
// write more.
class BufferedWriter final : public Writer {
 public:
  BufferedWriter(Writer& w, size_t size);
  IoResult Write(std::span<const std::byte> p) override;
  Error Flush();
  size_t Buffered() const { return used_; }

 private:
  Writer& w_;
  std::vector<std::byte> buf_;
  size_t used_ = 0;
  Error err_;
};

// A writer that counts and drops everything.
class DiscardWriter final : public Writer {
 public:
  IoResult Write(std::span<const std::byte> p) override { return {p.size(), {}}; }
};

// Makes a ReadCloser of a Reader whose lifetime the caller manages; Close
// does nothing.
ReadCloserPtr NopCloser(std::unique_ptr<Reader> r);

}  // namespace qv::io

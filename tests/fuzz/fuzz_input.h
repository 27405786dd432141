// What the archive fuzz targets share: the fuzzer's bytes as a seekable
// archive input, and reading a member to its end within a budget.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/input.h"
#include "archive/reader.h"

namespace qv::fuzz {

// The bytes as an archive file called name. A reader that asks for a
// negative offset is at fault, and the run stops there.
class MemInput : public archive::SeekableInput {
 public:
  MemInput(std::string data, std::string name) : data_(std::move(data)), name_(std::move(name)) {}

  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {0, {}};
    io::IoResult r = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (off < 0) std::abort();
    if (off >= Size()) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), data_.size() - static_cast<size_t>(off));
    std::memcpy(p.data(), data_.data() + off, n);
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    const int64_t base = whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size();
    int64_t to = 0;
    if (__builtin_add_overflow(base, offset, &to) || to < 0) return io::ErrInvalidSeek;
    pos_ = to;
    return pos_;
  }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

 protected:
  const std::string& Data() const { return data_; }
  int64_t Position() const { return pos_; }

 private:
  std::string data_;
  std::string name_;
  int64_t pos_ = 0;
};

// Reads r in reads of chunk bytes to its end or its first error, counting
// budget down and stopping once it is spent, so that a small bomb does not
// stall the run. A read that claims more than it was given, or a stream that
// answers nothing a thousand times in a row without ending, is a fault.
// With skip_holes, holes of a stream that can pass over them are passed
// over before each read, as a test of the data does.
inline void Drain(io::Reader& r, size_t chunk, size_t& budget, bool skip_holes = false) {
  archive::HoleSkipper* holes = skip_holes ? dynamic_cast<archive::HoleSkipper*>(&r) : nullptr;
  std::vector<std::byte> buf(chunk);
  for (int empty = 0; budget > 0;) {
    if (holes != nullptr) {
      while (holes->SkipHole(int64_t{1} << 40) > 0) {
      }
    }
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    budget -= std::min(budget, got.n);
    if (got.err) return;
    empty = got.n == 0 ? empty + 1 : 0;
    if (empty == 1000) std::abort();
  }
}

}  // namespace qv::fuzz

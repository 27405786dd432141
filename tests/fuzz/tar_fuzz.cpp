// The TAR reader and the single-stream opening over arbitrary bytes: as a
// plain tar, and through the stream formats' detection of what a decoded
// stream holds. Opening, listing, reading every member (also again, out of
// order, and in one pass) must end in data or an error, never read outside
// a buffer, allocate for a forged size or hang.
//
// The first byte picks the path: bit 0 plain tar or one of the stream
// formats (bits 1-3), bit 4 a forced name encoding, bits 5-6 the read size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/format/tar/tar.h"
#include "archive/input.h"
#include "archive/registry.h"

namespace {

using namespace qv;
using namespace qv::archive;

class MemInput final : public SeekableInput {
 public:
  explicit MemInput(std::string data) : data_(std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (p.empty()) return {0, {}};
    io::IoResult r = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }
  io::IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    if (off < 0) std::abort();  // the reader must never ask for one
    if (off >= Size()) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), data_.size() - static_cast<size_t>(off));
    std::memcpy(p.data(), data_.data() + off, n);
    return {n, n < p.size() ? io::ErrEOF : Error{}};
  }
  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    const int64_t base = whence == io::Whence::kStart ? 0 : whence == io::Whence::kCurrent ? pos_ : Size();
    if (base + offset < 0) return io::ErrInvalidSeek;
    pos_ = base + offset;
    return pos_;
  }
  std::string Name() const override { return "fuzz.tar"; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// Reads a member to its end, up to a budget so a small bomb does not stall
// the run.
void Drain(io::Reader& r, size_t chunk, size_t& budget) {
  std::vector<std::byte> buf(chunk);
  for (;;) {
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    if (got.n > budget) {
      budget = 0;
      return;
    }
    budget -= got.n;
    if (got.err) return;
  }
}

const char* const kStreamFormats[] = {"gzip", "zstd", "bzip2", "xz", "lz4", "brotli", "tar.gz", "tar.zst"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterBuiltins();
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  const uint8_t opts = data[0];
  ReadOptions o;
  if (opts & 0x10) o.NameEncoding = "cp949";
  o.Threads = 1;
  const size_t chunk = size_t{1} << (5 + 3 * ((opts >> 5) & 3));  // 32 B .. 16 KiB
  auto in = std::make_shared<MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  Result<ReaderPtr> r = NewError("unset");
  if ((opts & 1) == 0) {
    r = tar::NewReader(Context::Background(), in, o);
  } else {
    std::optional<Format> f = LookupFormat(kStreamFormats[(opts >> 1) & 7]);
    if (!f) std::abort();
    r = f->OpenReader(Context::Background(), in, o);
  }
  if (!r) return 0;
  Result<EntryList> listed = (*r)->Entries(Context::Background());
  if (!listed) std::abort();
  const std::vector<Entry>* entries = listed->get();
  (void)(*r)->Format();
  size_t budget = 8u << 20;
  // Backwards, so a stream reader restarts and keeps links and sparse
  // members in its cache.
  for (auto it = entries->rbegin(); it != entries->rend() && budget > 0; ++it) {
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), *it);
    if (!s) continue;
    Drain(**s, chunk, budget);
    (void)(*s)->Close();
  }
  if (auto* solid = dynamic_cast<SolidReader*>(r->get()); solid != nullptr && budget > 0) {
    (void)solid->Stream(Context::Background(), *entries, [&](const Entry&, io::Reader& rd) {
      Drain(rd, chunk, budget);
      return Error{};
    });
  }
  (void)(*r)->Close();
  (void)(*r)->Close();
  return 0;
}

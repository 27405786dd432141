// The cabinet reader over arbitrary bytes: opening from memory, listing,
// every member through Open and through one Stream pass (in reverse order,
// so rewinds and remembered failures are reached). Each must end in data or
// an error, never read outside a buffer, allocate for a forged count or hang.
//
// The first byte picks the options: bit 0 a forced name encoding, bits 1-2
// the read size, bit 3 skips the Open road.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/cab/cab.h"
#include "archive/input.h"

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
  // No name: the reader looks for no other cabinets.
  std::string Name() const override { return ""; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

void Drain(io::Reader& r, size_t chunk, size_t& budget) {
  std::vector<std::byte> buf(chunk);
  for (int empty = 0; empty < 100;) {
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    if (got.n > budget) {
      budget = 0;
      return;
    }
    budget -= got.n;
    if (got.err) return;
    if (got.n == 0) ++empty;
  }
  std::abort();  // a stream that neither delivers nor ends
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opts = data[0];
  ReadOptions o;
  if (opts & 1) o.NameEncoding = "cp949";
  const size_t chunk = size_t{1} << (6 + 3 * ((opts >> 1) & 3));  // 64 B .. 32 KiB
  auto in = std::make_shared<MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  Result<ReaderPtr> r = cab::NewReader(Context::Background(), in, o);
  if (!r) return 0;
  Result<EntryList> listed = (*r)->Entries(Context::Background());
  if (!listed) std::abort();
  const std::vector<Entry>* entries = listed.value().get();
  (void)(*r)->Format();
  size_t budget = 16u << 20;
  if ((opts & 8) == 0) {
    for (size_t i = 0; i < entries->size() && i < 64 && budget > 0; ++i) {
      Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), (*entries)[i]);
      if (!s) continue;
      Drain(**s, chunk, budget);
      (void)(*s)->Close();
    }
  }
  std::vector<Entry> backwards(entries->rbegin(), entries->rend());
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  if (solid == nullptr) std::abort();
  (void)solid->Stream(Context::Background(), backwards, [&](const Entry&, io::Reader& rd) {
    if (budget > 0) Drain(rd, chunk, budget);
    return Error{};
  });
  (void)(*r)->Close();
  (void)(*r)->Close();
  return 0;
}

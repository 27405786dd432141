// The ZIP reader over arbitrary bytes: opening from memory, listing, and
// reading every member to its end must end in data or an error, never read
// outside a buffer, allocate for a forged count or hang.
//
// The first byte picks the options: bit 0 gives a password (so encrypted
// members reach the decryption), bit 1 forces a name encoding, bits 2-3 the
// read size. The rest is the archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/format/zip/zip.h"
#include "archive/input.h"

namespace qv::archive::zip {
namespace {

// A seekable source over the fuzzer's bytes.
class MemInput final : public SeekableInput {
 public:
  explicit MemInput(std::string data) : data_(std::move(data)) {}
  io::IoResult Read(std::span<std::byte> p) override {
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
    pos_ = base + offset;
    return pos_;
  }
  std::string Name() const override { return "fuzz.zip"; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// Reads a member to its end, up to a cap so that a small bomb does not
// stall the run.
void Drain(io::Reader& r, size_t chunk, size_t& budget) {
  std::vector<std::byte> buf(chunk);
  for (;;) {
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    if (got.n > budget) return;
    budget -= got.n;
    if (got.err) return;
  }
}

}  // namespace
}  // namespace qv::archive::zip

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  using namespace qv::archive;
  static const bool registered = [] {
    RegisterBuiltins();
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;

  const uint8_t opts = data[0];
  ReadOptions o;
  if (opts & 1) o.Password = Secret("pw");
  if (opts & 2) o.NameEncoding = "cp949";
  const size_t chunk = size_t{1} << (4 + 3 * ((opts >> 2) & 3));  // 16 B .. 8 KiB

  auto in = std::make_shared<zip::MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  Result<ReaderPtr> r = zip::NewReader(Context::Background(), in, o);
  if (!r) return 0;
  Result<EntryList> entries = (*r)->Entries(Context::Background());
  if (!entries) std::abort();
  (void)(*r)->Format();
  size_t budget = 16u << 20;
  for (const Entry& e : **entries) {
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), e);
    if (!s) continue;
    zip::Drain(**s, chunk, budget);
    (void)(*s)->Close();
    (void)(*s)->Close();
    if (budget == 0) break;
  }
  (void)(*r)->Close();
  return 0;
}

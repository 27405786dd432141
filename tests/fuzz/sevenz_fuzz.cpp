// The 7z reader over arbitrary bytes: opening, listing and reading every
// member, in one Stream pass and member by member, must end in data or an
// error, never read outside a buffer, allocate for a declared size alone or
// hang.
//
// The first byte picks the path: bit 0 gives the password "12345678", bit 1
// lowers the memory ceiling from 128 MiB to 16 MiB, bit 2 reads members with
// Open instead of Stream, bits 3-4 the read size. Run deep fuzzing with
// -malloc_limit_mb a little above the higher ceiling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/sevenz/sevenz.h"
#include "archive/input.h"

namespace {

using namespace qv;
using namespace qv::archive;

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
  std::string Name() const override { return "fuzz.7z"; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// Reads to the end, up to a budget so that a small bomb does not stall the
// run.
void Drain(io::Reader& r, size_t chunk, size_t& budget) {
  std::vector<std::byte> buf(chunk);
  for (int empty = 0; empty < 1000 && budget > 0;) {
    const io::IoResult got = r.Read(buf);
    if (got.n > buf.size()) std::abort();
    budget -= std::min(budget, got.n);
    if (got.err) return;
    empty = got.n == 0 ? empty + 1 : 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t ctl = data[0];
  ReadOptions opts;
  if ((ctl & 1) != 0) opts.Password = Secret(std::string_view("12345678"));
  const sevenz::Limits limits{(ctl & 2) != 0 ? uint64_t{16} << 20 : uint64_t{128} << 20, uint64_t{16} << 20};
  const size_t chunk = size_t{1} << (4 + 4 * ((ctl >> 3) & 3));
  auto in = std::make_shared<MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  Result<ReaderPtr> r = sevenz::NewReaderWithLimits(Context::Background(), in, opts, limits);
  if (!r) return 0;
  Result<EntryList> entries = (*r)->Entries(Context::Background());
  if (!entries) std::abort();  // listed at opening: it cannot fail now
  size_t budget = 64 << 20;
  if ((ctl & 4) != 0) {
    for (const Entry& e : **entries) {
      if (budget == 0) break;  // a later member would decode the bomb again to reach its start
      Result<io::ReadCloserPtr> rc = (*r)->Open(Context::Background(), e);
      if (!rc) continue;
      Drain(**rc, chunk, budget);
      (*rc)->Close();
    }
  } else {
    auto* solid = dynamic_cast<SolidReader*>(r->get());
    const Error spent = NewError("budget spent");
    solid->Stream(Context::Background(), **entries, [&](const Entry&, io::Reader& rd) -> Error {
      Drain(rd, chunk, budget);
      return budget == 0 ? spent : Error();
    });
  }
  (*r)->Close();
  return 0;
}

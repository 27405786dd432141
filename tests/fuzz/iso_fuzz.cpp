// The ISO 9660 reader over arbitrary bytes: opening (descriptors, the tree
// walk, Rock Ridge areas, the boot catalogue), listing and reading every
// entry must end in data or an error, never read outside a buffer, allocate
// for a forged size or hang.
//
// The input is the image from sector 16 on: the 32 KiB system area before
// it is all zeros (the reader never looks at it unless a record points
// there), and the image is zero-padded to 64 KiB so that short inputs still
// reach the directory walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/iso/iso.h"
#include "archive/input.h"

namespace {

using namespace qv;
using namespace qv::archive;

constexpr size_t kSystemArea = 16 * 2048;
constexpr size_t kMinImage = 64 * 1024;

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
  std::string Name() const override { return "fuzz.iso"; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  Error Close() override { return {}; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string image(kSystemArea, '\0');
  image.append(reinterpret_cast<const char*>(data), size);
  if (image.size() < kMinImage) image.resize(kMinImage, '\0');
  auto in = std::make_shared<MemInput>(std::move(image));
  Result<std::unique_ptr<iso::Reader>> r = iso::NewReader(Context::Background(), in, {});
  if (!r) return 0;
  Result<EntryList> entries = (*r)->Entries(Context::Background());
  if (!entries) std::abort();
  (void)(*r)->Format();
  (void)(*r)->TreeKind();
  std::vector<std::byte> buf(4096);
  size_t budget = 16u << 20;  // extents may overlap: keep one run short
  for (const Entry& e : **entries) {
    if (e.Path.empty()) std::abort();
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), e);
    if (!s) continue;
    for (;;) {
      const io::IoResult got = (*s)->Read(buf);
      if (got.n > buf.size()) std::abort();
      if (got.n > budget) break;
      budget -= got.n;
      if (got.err) break;
    }
    (void)(*s)->Close();
    if (budget == 0) break;
  }
  (void)(*r)->Close();
  return 0;
}

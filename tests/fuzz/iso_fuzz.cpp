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
#include <memory>
#include <string>
#include <vector>

#include "archive/format/iso/iso.h"
#include "archive/input.h"
#include "fuzz_input.h"

namespace {

using namespace qv;
using namespace qv::archive;

constexpr size_t kSystemArea = 16 * 2048;
constexpr size_t kMinImage = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string image(kSystemArea, '\0');
  image.append(reinterpret_cast<const char*>(data), size);
  if (image.size() < kMinImage) image.resize(kMinImage, '\0');
  auto in = std::make_shared<fuzz::MemInput>(std::move(image), "fuzz.iso");
  Result<std::unique_ptr<iso::Reader>> r = iso::NewReader(Context::Background(), in, {});
  if (!r) return 0;
  Result<EntryList> entries = (*r)->Entries(Context::Background());
  if (!entries) std::abort();
  (void)(*r)->Format();
  (void)(*r)->TreeKind();
  // The damage names a listed file, or none.
  const DamageReport::Damage d = (*r)->Damaged();
  if (d.Ref < -1 || (d.Ref >= 0 && !d.Err)) std::abort();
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

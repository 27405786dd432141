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
#include <memory>
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "archive/errors.h"
#include "archive/format/tar/tar.h"
#include "archive/input.h"
#include "archive/registry.h"
#include "fuzz_input.h"

namespace {

using namespace qv;
using namespace qv::archive;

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
  auto in = std::make_shared<fuzz::MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "fuzz.tar");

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
  // members in its cache. Each step back over a stream decodes it again
  // from the start, so a few members show the restarts; the pass below
  // reads them all.
  size_t opens = 4;
  for (auto it = entries->rbegin(); it != entries->rend() && budget > 0 && opens > 0; ++it, --opens) {
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), *it);
    if (!s) continue;
    fuzz::Drain(**s, chunk, budget);
    (void)(*s)->Close();
  }
  if (auto* solid = dynamic_cast<SolidReader*>(r->get()); solid != nullptr && budget > 0) {
    // The pass checks the data as a test does: holes are passed over, not
    // read, so a member may declare far more than the budget.
    (void)solid->Stream(Context::Background(), *entries, [&](const Entry&, io::Reader& rd) {
      fuzz::Drain(rd, chunk, budget, /*skip_holes=*/true);
      return Error{};
    });
  }
  // Damage found while listing or in the pass names a place; it is an error
  // that matches ErrCorrupt, never success in disguise.
  if (auto* report = dynamic_cast<const DamageReport*>(r->get())) {
    const DamageReport::Damage d = report->Damaged();
    if (d.Err && !Is(d.Err, ErrCorrupt)) std::abort();
  }
  (void)(*r)->Close();
  (void)(*r)->Close();
  return 0;
}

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
#include <memory>
#include <string>
#include <vector>

#include "archive/format/cab/cab.h"
#include "archive/input.h"
#include "fuzz_input.h"

namespace {

using namespace qv;
using namespace qv::archive;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opts = data[0];
  ReadOptions o;
  if (opts & 1) o.NameEncoding = "cp949";
  const size_t chunk = size_t{1} << (6 + 3 * ((opts >> 1) & 3));  // 64 B .. 32 KiB
  // No name: the reader looks for no other cabinets.
  auto in = std::make_shared<fuzz::MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "");
  Result<ReaderPtr> r = cab::NewReader(Context::Background(), in, o);
  if (!r) return 0;
  Result<EntryList> listed = (*r)->Entries(Context::Background());
  if (!listed) std::abort();
  const std::vector<Entry>* entries = listed.value().get();
  (void)(*r)->Format();
  // A cabinet cut short is reported with the file its cut loses first.
  auto* report = dynamic_cast<DamageReport*>(r->get());
  if (report == nullptr) std::abort();
  const DamageReport::Damage d = report->Damaged();
  if (d.Ref < -1 || d.Ref >= static_cast<int64_t>(entries->size()) || (d.Ref >= 0 && !d.Err)) std::abort();
  size_t budget = 16u << 20;
  if ((opts & 8) == 0) {
    for (size_t i = 0; i < entries->size() && i < 64 && budget > 0; ++i) {
      Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), (*entries)[i]);
      if (!s) continue;
      fuzz::Drain(**s, chunk, budget);
      (void)(*s)->Close();
    }
  }
  std::vector<Entry> backwards(entries->rbegin(), entries->rend());
  auto* solid = dynamic_cast<SolidReader*>(r->get());
  if (solid == nullptr) std::abort();
  (void)solid->Stream(Context::Background(), backwards, [&](const Entry&, io::Reader& rd) {
    if (budget > 0) fuzz::Drain(rd, chunk, budget);
    return Error{};
  });
  (void)(*r)->Close();
  (void)(*r)->Close();
  return 0;
}

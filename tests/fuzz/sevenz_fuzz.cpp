// The 7z reader over arbitrary bytes: opening, listing and reading every
// member, in one Stream pass and member by member, must end in data or an
// error, never read outside a buffer, allocate for a declared size alone or
// hang.
//
// The first byte picks the path: bit 0 gives the password "12345678", bit 1
// lowers the memory ceiling from 128 MiB to 16 MiB, bit 2 reads members with
// Open instead of Stream, bits 3-4 the read size. Run deep fuzzing with
// -malloc_limit_mb a little above the higher ceiling.
//
// A PPMd model's memory is kept from one input to the next while the size it
// asks for stays the same: allocating and freeing a new block (16 MiB and
// more) costs most of the time of an input under the address sanitizer. Each
// model restarts on the block it takes, as it would on new memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "archive/codec/ppmd/model.h"
#include "archive/format/sevenz/sevenz.h"
#include "archive/input.h"
#include "fuzz_input.h"

namespace {

using namespace qv;
using namespace qv::archive;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool fuzzing = [] {
    codec::ppmd::KeepModelMemoryForFuzzing(true);
    return true;
  }();
  (void)fuzzing;
  if (size < 1) return 0;
  const uint8_t ctl = data[0];
  ReadOptions opts;
  if ((ctl & 1) != 0) opts.Password = Secret(std::string_view("12345678"));
  const sevenz::Limits limits{(ctl & 2) != 0 ? uint64_t{16} << 20 : uint64_t{128} << 20, uint64_t{16} << 20};
  const size_t chunk = size_t{1} << (4 + 4 * ((ctl >> 3) & 3));
  auto in = std::make_shared<fuzz::MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "fuzz.7z");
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
      fuzz::Drain(**rc, chunk, budget);
      (*rc)->Close();
    }
  } else {
    auto* solid = dynamic_cast<SolidReader*>(r->get());
    const Error spent = NewError("budget spent");
    solid->Stream(Context::Background(), **entries, [&](const Entry&, io::Reader& rd) -> Error {
      fuzz::Drain(rd, chunk, budget);
      return budget == 0 ? spent : Error();
    });
  }
  (*r)->Close();
  return 0;
}

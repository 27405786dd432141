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
#include <memory>
#include <string>

#include "archive/builtins.h"
#include "archive/format/zip/zip.h"
#include "archive/input.h"
#include "fuzz_input.h"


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

  auto in = std::make_shared<fuzz::MemInput>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "fuzz.zip");
  Result<ReaderPtr> r = zip::NewReader(Context::Background(), in, o);
  if (!r) return 0;
  Result<EntryList> entries = (*r)->Entries(Context::Background());
  if (!entries) std::abort();
  (void)(*r)->Format();
  size_t budget = 16u << 20;
  for (const Entry& e : **entries) {
    Result<io::ReadCloserPtr> s = (*r)->Open(Context::Background(), e);
    if (!s) continue;
    fuzz::Drain(**s, chunk, budget);
    (void)(*s)->Close();
    (void)(*s)->Close();
    if (budget == 0) break;
  }
  (void)(*r)->Close();
  return 0;
}

// The body shared by the two RAR fuzz targets: the fuzzer's bytes follow a
// fixed signature, so every input reaches one layout's header parser.
// Opening, listing and reading every member (one by one, in reverse, and in
// one pass) must end in data or an error, never read outside a buffer,
// allocate for a forged size or hang.
//
// The first byte picks the options: bit 0 a forced name encoding, bit 1 a
// password, bit 2 one Stream pass instead of Open, bit 3 reverse order.
//
// With a password the targets run in encrypted mode: every key derivation
// gives the fixed key (all bytes 0x5A), so that salts, round counts, check
// values and padding are reached at speed, and seeds encrypted with that key
// lead into the headers behind the encryption.
//
// A PPMd model's memory is kept from one input to the next while the size it
// asks for stays the same: allocating and freeing a block (up to 256 MiB, as
// a RAR 2.9 block asks) costs most of the time of an input under the address
// sanitizer. A model restarts on the block it takes as on new memory, so
// nothing of the input before is carried over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codec/ppmd/model.h"
#include "archive/format/rar/crypt/crypt.h"
#include "archive/format/rar/rar.h"
#include "archive/input.h"
#include "fuzz_input.h"

namespace qv::fuzz {

inline int FuzzRar(std::string_view signature, const uint8_t* data, size_t size) {
  static const bool fuzzing = [] {
    archive::rar::crypt::KeyCache::UseFixedKeysForFuzzing(true);
    archive::codec::ppmd::KeepModelMemoryForFuzzing(true);
    return true;
  }();
  (void)fuzzing;
  if (size < 1) return 0;
  const uint8_t ctl = data[0];
  std::string bytes(signature);
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  archive::ReadOptions o;
  if (ctl & 1) o.NameEncoding = "cp949";
  if (ctl & 2) o.Password = Secret(std::string_view("pw"));
  const Context ctx = Context::Background();
  Result<archive::ReaderPtr> r =
      archive::rar::NewReader(ctx, std::make_shared<MemInput>(std::move(bytes), "fuzz.rar"), o);
  if (!r) return 0;
  archive::Reader& reader = *r.value();
  Result<archive::EntryList> es = reader.Entries(ctx);
  if (!es) std::abort();  // a listed archive always lists
  std::vector<archive::Entry> entries = *es.value();
  if (ctl & 8) std::reverse(entries.begin(), entries.end());
  size_t budget = 8 << 20;
  if (ctl & 4) {
    auto* solid = dynamic_cast<archive::SolidReader*>(&reader);
    if (!solid) std::abort();
    (void)solid->Stream(ctx, entries, [&](const archive::Entry&, io::Reader& d) -> Error {
      Drain(d, 4096, budget);
      return {};
    });
  } else {
    for (const archive::Entry& e : entries) {
      Result<io::ReadCloserPtr> rc = reader.Open(ctx, e);
      if (!rc) continue;
      Drain(*rc.value(), 4096, budget);
      (void)rc.value()->Close();
    }
  }
  (void)reader.Close();
  return 0;
}

}  // namespace qv::fuzz

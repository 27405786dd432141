// Directory records written more than once, byte for byte: a writer or a
// copy that repeated part of the directory. Internal to the zip module.
#pragma once

#include <cstdint>

#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/records.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// Keeps the first of the records that are the same in every byte (they lead
// to one local header, so they are one member) and drops the others from
// the listing, whose entries keep Ref == index. Records that share a local
// header but differ in any byte all stay: the overlap check judges them.
// The first `records` entries of `l` are the directory's, walked from
// layout.cdStart over layout.cdSize bytes; any after them came from local
// headers. Fails with a read error or the context's own error.
struct Repeated {
  size_t dropped = 0;
  int64_t bytes = 0;  // the repetitions' length in the directory
  Error damage;  // naming the first record repeated; empty when none was
};
Result<Repeated> dropRepeatedRecords(const Context& ctx, io::ReaderAt& ra, const Layout& layout, int64_t records,
                                  Listing& l);

}  // namespace qv::archive::zip

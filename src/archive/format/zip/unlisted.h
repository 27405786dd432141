// Members whose directory records are missing, read from their local
// headers: those after a record the directory walk could not read, and,
// where the directory lost records, those in the bytes no remaining record
// covers. Each is delimited and confirmed as the walk of an archive without
// its directory does it (local_walk.h); its data is checked by its CRC-32
// when it is read, as any member's. Internal to the zip module.
#pragma once

#include <cstddef>
#include <optional>

#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/local_walk.h"
#include "archive/format/zip/records.h"
#include "base/context.h"
#include "base/result.h"

namespace qv::archive::zip {

// What was added to a listing, after its own entries (Ref == index).
struct Unlisted {
  size_t added = 0;
  std::optional<size_t> first;  // the first added in the archive, by index
};

// Where the directory walk stopped at a record it could not read: the
// members after the last one listed (whose local header the walk passes
// over again), or from the archive's start when none is.
Result<Unlisted> appendAfterLastListed(LocalWalks& local, const Layout& layout, Listing& l);

// Where the directory lost records: the members whose local headers lie
// before the directory in bytes that no listed member covers, each whole
// in such bytes. The local headers are walked from the archive's start,
// and again from the first listed member past where a walk stopped, so a
// member a walk cannot delimit costs only the bytes up to the next listed
// one. One input only: a split set's offsets say nothing of its pieces.
Result<Unlisted> appendUncovered(const Context& ctx, LocalWalks& local, const Layout& layout, Listing& l);

}  // namespace qv::archive::zip

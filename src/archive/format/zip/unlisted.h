// Members whose directory records are missing, read from their local
// headers: those after a record the directory walk could not read, and,
// where the directory lost records, those in the bytes no remaining record
// covers. Each is delimited and confirmed as the walk of an archive without
// its directory does it (local_walk.h); its data is checked by its CRC-32
// when it is read, as any member's. Internal to the zip module.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/local_walk.h"
#include "archive/format/zip/records.h"
#include "base/context.h"
#include "base/result.h"

namespace qv::archive::zip {

// A local header left out as an older copy of a listed member.
struct Older {
  std::string path;
  int64_t offset = 0;  // from the archive's start
};

// What was added to a listing, after its own entries (Ref == index), and
// what was found and left out.
struct Unlisted {
  size_t added = 0;
  std::optional<size_t> first;  // the first added in the archive, by index
  size_t older = 0;             // older copies of listed members
  std::optional<Older> firstOlder;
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
// one. A member counts only where the directory confirms its end: the
// members walked from it reach a listed member's local header or the
// directory itself. So another archive before this one (which ends at its
// own directory), or a member cut short by a descriptor forged inside its
// data, gives nothing. One under a name a listed member carries is an
// older copy an update left behind: counted in `older`, not listed. One
// input only: a split set's offsets say nothing of its pieces.
Result<Unlisted> appendUncovered(const Context& ctx, LocalWalks& local, const Layout& layout, Listing& l);

}  // namespace qv::archive::zip

// Updating an archive: adding files, replacing members by files of the same
// in-archive name, and deleting members, in one run.
//
// An archive is never edited in place. The old archive is read and a whole
// new one of the same format is written into a temporary sibling, which
// replaces the old file only when everything succeeded; until then the old
// file stays exactly as it was. Kept members are written before the new
// inputs; a writer that can keep its format's members copies them as stored
// (ZIP: the compressed bytes, whatever their method or encryption; tar: the
// header blocks and data), any other writer gets them decompressed. The
// read-back test names the kept members it cannot read (no password, a
// method without a decoder) instead of failing on them. A replacement whose
// input fails under the skip policy leaves the old member in its place: the
// new archive is then written once more, with that member kept and the
// failed inputs left out. Formats the registry cannot write are refused
// before anything is written. Deleting is an update with removal patterns or
// paths and no inputs.
//
// Callbacks and the progress queue follow the rules of Create (create.h).
#pragma once

#include <string_view>
#include <utility>

#include "app/options.h"
#include "app/results.h"
#include "base/context.h"
#include "base/error.h"

namespace qv::app {

// The result is filled as far as the run got, also beside an error (a dry
// run only classifies: Path, Format, Kept, Replaced, Removed). Errors:
// ErrNoInput (nothing to add or remove, or every input vanished),
// ErrNothingToDo (removal matched nothing and there is nothing to add),
// archive::ErrNotSupported (a format that cannot be written), the opener's,
// writer's or file system's error; a cancelled run sets Canceled. A failed test after the commit keeps the new archive.
std::pair<UpdateResult, Error> Update(const Context& ctx, std::string_view path, UpdateOptions o);

}  // namespace qv::app

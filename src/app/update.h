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
// method without a decoder) instead of failing on them.
//
// An old member is replaced only by an entry of its kind that the walk of
// the inputs gives under its name; a folder input never takes old members
// below it that it no longer holds. An input that would replace kept
// members of the other kind (a file where the archive has a folder, or
// members below its name; a folder where it has a file) is refused before
// anything is written, as two inputs under one name are. A name finds the
// old member spelt as it is; on Windows, where names fold case, otherwise
// the one member that differs from it only in case, and where several do
// and none is spelt as given the update is refused before anything is
// written, naming them: a new input's name (as its folders spell it on
// disk) and a removal pattern alike. POSIX compares bytes.
// The members are sorted by a walk made before writing (a dry run makes the
// same walk, so it names exactly what the run replaces). When the real walk
// gives less (an input vanished, was left out, or failed under the skip
// policy), an old member that lost its replacement stays: a ZIP writer
// copies it in the failed input's place in the same writing; otherwise the
// new archive is written once more, with the members sorted by what the
// walk did give, so that they stand where they stood. A failed input whose
// bytes went into a compressed stream is left out by that second writing
// too. There is no third: when the second walk still differs (an input
// that keeps changing between file and folder), the run fails as for a kept
// member lost. Two inputs under one member name, or an input that is the
// archive itself by identity, are dealt with as in Create (create.h).
// Formats the registry cannot write are refused before anything is
// written. Deleting is an update with removal patterns or paths and no
// inputs.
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
// run only classifies: Path, Format, Kept, Replaced, Removed and the paths
// it would replace and remove). Errors:
// ErrNoInput (nothing to add or remove, or every input vanished),
// ErrNothingToDo (removal matched nothing and there is nothing to add),
// archive::ErrNotSupported (a format that cannot be written), the opener's,
// writer's or file system's error; a cancelled run sets Canceled. A failed test after the commit keeps the new archive.
std::pair<UpdateResult, Error> Update(const Context& ctx, std::string_view path, UpdateOptions o);

}  // namespace qv::app

// Creating a new archive from files and folders on disk.
//
// The format comes from CreateOptions::Format or, when that is empty, from
// the output name's longest registered extension; only formats the registry
// can write are accepted. The inputs are walked on the calling thread and
// fed to the format's writer, which writes into a temporary sibling of the
// output; the output appears (or replaces an old file, with Overwrite) only
// after everything succeeded. With Test the new archive is read back.
//
// One name is one member: the same file given twice (by identity, not by
// path) is taken once, and two inputs that would become one member name
// (two different files, a file and a folder) refuse the run before the
// output is made. A file that is the archive being overwritten, reached by
// any name, is skipped. An input that fails part-way after its bytes went
// into a compressed stream never stays: the archive is written once more
// without the inputs that failed, and is not made when that happens again.
//
// Callbacks: OnEntry is called under the run's lock, so its calls never
// overlap, but they may come from the writer's threads. The progress queue
// belongs to the caller, who drains it while Create runs and closes it after.
#pragma once

#include <string_view>
#include <utility>

#include "app/options.h"
#include "app/results.h"
#include "base/context.h"
#include "base/error.h"

namespace qv::app {

// The result is filled as far as the run got, also beside an error. Errors:
// ErrNoInput (no inputs, or nothing found to add), archive::ErrUnknownFormat
// and archive::ErrNotSupported (format not found or not writable), the
// walk's, the writer's or the file system's error; a cancelled run sets
// Canceled and leaves the output as it was; ErrSameName for two inputs
// under one name, before anything is written. A failed test after the commit
// keeps the new archive and returns an error wrapping archive::ErrCorrupt;
// a cancelled test is no error.
std::pair<CreateResult, Error> Create(const Context& ctx, std::string_view out, CreateOptions o);

}  // namespace qv::app

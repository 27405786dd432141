// The options that create and add/delete share, read into the engine's
// creation record.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "qvl/console.h"
#include "qvl/flags.h"

namespace qv::qvl {

// Registers the options that create and add/delete share: method, level,
// include/exclude, recursion, stored extensions, name encoding, links,
// attributes, base folder, read-back test, input list, dry run, error policy.
void addWriteFlags(flagSet& f);

// Fills Codec, BaseDir, Include, Exclude, the on/off options, Threads,
// MemoryBudget, Level (level 0 given in any form selects the codec "store"),
// StoreExtensions and NameEncoding. Returns 0, or the exit code after the
// level's or the encoding's message.
int applyWriteFlags(const flagSet& f, Console& c, app::CreateOptions& o);

// "skip" (also when empty) or "abort"; anything else writes the message and
// gives 2.
int applyOnError(const flagSet& f, Console& c, app::CreateOptions& o);

// The arguments after "--" followed by the --from-file list; 3 after the
// message when the list cannot be read.
int collectPaths(const flagSet& f, Console& c, std::vector<std::string>& out);

}  // namespace qv::qvl

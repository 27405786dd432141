// Finding the other cabinets of a set beside the one that was opened.
//
// Only names that pass safePartName are opened, only in the input's own
// folder, and only through the FileSystem given, so tests can make opening
// fail. Errors met on the way only end the walk: what it could not reach
// comes back as a missing name at either end.
//
// Only this folder includes this header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/format/cab/part.h"
#include "base/context.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::archive::cab {

// The set, first cabinet to last; it owns every part.
struct chain {
  std::vector<partPtr> parts;
  // A previous or next cabinet the walk did not reach. The name may be empty
  // or unsafe: it is still missing, only not named in messages.
  std::optional<std::string> headMissing;
  std::optional<std::string> tailMissing;
};

// At most this many steps back and this many cabinets forward.
inline constexpr int kMaxChainSteps = 1000;

// The folder holding the input when its name is an existing regular file
// (links followed); empty otherwise, and then no sibling is searched for.
std::string siblingDir(vfs::FileSystem& fs, const std::string& input_name);

// Opens folder/name as a cabinet; the part owns the open file.
Result<partPtr> openPartFile(const Context& ctx, vfs::FileSystem& fs, const std::string& folder,
                             const std::string& name);

// The set that `first` belongs to. Siblings opened but left out of the set
// are closed before it returns.
chain buildChain(const Context& ctx, vfs::FileSystem& fs, partPtr first, const std::string& folder);

}  // namespace qv::archive::cab

// The one rule by which every archive writer turns an entry's path into the
// name it stores, so that ZIP, TAR and single streams store the same names
// and refuse the same paths with the same words.
#pragma once

#include <string_view>

#include "base/result.h"

namespace qv::archive {

// "/"-separated, without leading or trailing separators, "." and empty
// segments dropped. Refuses empty paths, control characters, ".." segments
// and drive letters. The refusals are plain errors matching no shared value;
// writers wrap them in an ErrEntry with the step "add".
Result<std::string> NormalizeWritePath(std::string_view path);

}  // namespace qv::archive

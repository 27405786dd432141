// The conflict policy words of the extract command.
#pragma once

#include <string_view>

#include "app/options.h"
#include "base/result.h"

namespace qv::qvl {

// "ask", "skip", "overwrite", "rename", "newer" (blanks around and letter
// case ignored); anything else is an error quoting the text as given.
qv::Result<app::Conflict> ParseConflict(std::string_view text);

}  // namespace qv::qvl

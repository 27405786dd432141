// The member selection of the list command: include patterns over
// in-archive paths, as the engine's selector reads them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv::qvl {

struct memberFilter {
  bool empty = true;                          // selects every member
  std::function<bool(std::string_view)> match;  // set when not empty
};

// Fails with the selector's message for a malformed pattern.
qv::Result<memberFilter> newMemberFilter(const std::vector<std::string>& patterns);

}  // namespace qv::qvl

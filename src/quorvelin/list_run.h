// The window program's list road: open one archive (asking for a password
// when even its names are encrypted), list it, and run the archive list
// window on it until the user closes it. UI thread; Windows only.
#pragma once

#include <string_view>

#include "base/context.h"

namespace qv::quorvelin {

// 0 when the window was closed or the password prompt cancelled; 3 when
// the archive could not be opened or listed or the window not made (each
// reported in a box).
int runList(const Context& ctx, std::string_view path);

}  // namespace qv::quorvelin

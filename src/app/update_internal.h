// The private steps of Update, for the engine and its tests.
#pragma once

#include <string>
#include <string_view>

#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/error.h"

namespace qv::app::detail {

// Refuses a format that is not registered or cannot be written, and an
// archive whose data needs a password (rewriting it would drop the
// encryption).
Error checkUpdatable(const Context& ctx, archive::Reader& r, std::string_view format,
                     const archive::Registry& registry);

// An in-archive name as old entries are compared with it: "\" read as "/",
// one leading "./" and every "/" at either end removed.
std::string normalizeUpdatePath(std::string_view name);

}  // namespace qv::app::detail

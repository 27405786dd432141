// The private steps of Update, for the engine and its tests.
#pragma once

#include <string>
#include <string_view>

#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/error.h"

namespace qv::app::detail {

// Refuses a format that is not registered or cannot be written. An
// encrypted archive is no reason: its kept members are copied as stored.
Error checkUpdatable(std::string_view format, const archive::Registry& registry);

// An in-archive name cleaned for comparing old members with new inputs and
// removal arguments: "\" read as "/", empty and "." segments dropped, so
// "./a.txt", "/a.txt", "a//b.txt" and "dir/" compare as "a.txt", "a.txt",
// "a/b.txt" and "dir". Nothing else changes (".." and ":" stay); the
// member itself keeps its stored name.
std::string normalizeUpdatePath(std::string_view name);

}  // namespace qv::app::detail

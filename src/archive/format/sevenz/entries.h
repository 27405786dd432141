// Turning the container's member records into shared entries, and the
// name rule of split archives. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "archive/entry.h"
#include "archive/format/sevenz/container.h"

namespace qv::archive::sevenz {

// What a symbolic link's LinkTarget says: 7z keeps the target as the data.
inline constexpr std::string_view kLinkTargetInData = "(7z 항목 데이터)";

// The mode word of a member from its attributes: DOS attributes alone, or
// the Unix mode in the high 16 bits when any of the top four bits is set.
// A member that is a folder (is_dir) always carries the folder flag.
FileMode ModeOf(std::optional<uint32_t> attrib, bool is_dir);

Entry EntryOf(const Member& m, int32_t ref);

// True when the name ends in ".7z." and exactly three digits (any case).
bool LooksLikeSplitPart(std::string_view name);

}  // namespace qv::archive::sevenz

// Turning the container's member records into shared entries, and the
// name rule of split archives. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/entry.h"
#include "archive/format/sevenz/container.h"

namespace qv::archive::sevenz {

// What a symbolic link's LinkTarget says: 7z keeps the target as the data.
inline constexpr std::string_view kLinkTargetInData = "(7z 항목 데이터)";

// What a member's record says it holds: no stream and no empty-file mark
// (a folder), the empty-file mark, or a data stream.
enum class Holds { kFolder, kEmptyFile, kData };

Holds HoldsOf(const Member& m);

// The mode word of a member from its attributes: DOS attributes alone, or
// the Unix mode in the high 16 bits when any of the top four bits is set.
// What the member holds overrules the kind the attributes give: a folder
// always carries the folder flag, and a member with data is a regular file
// (a symbolic link, whose target is its data, excepted).
FileMode ModeOf(std::optional<uint32_t> attrib, Holds holds);

// `nameless` is the path given to a member whose record has no name
// (nameless_member.h).
Entry EntryOf(const Member& m, int32_t ref, std::string_view nameless);

// True when the name ends in ".7z." and exactly three digits (any case).
bool LooksLikeSplitPart(std::string_view name);

}  // namespace qv::archive::sevenz

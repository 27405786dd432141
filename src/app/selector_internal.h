// The private steps of Selector, for the engine's own use and its tests;
// only src/app, the window program's list filter (which shares the segment
// matcher) and their tests include this header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/selector.h"
#include "base/error.h"
#include "base/result.h"

namespace qv::app {

// NewSelector of the patterns, then AddExact of the exact paths.
qv::Result<Selector> newSelector(const std::vector<std::string>& patterns, const std::vector<std::string>& exact);

// ErrBadPattern when a segment other than "**" is not a well-formed glob.
Error validatePattern(std::string_view pattern);

// A normalised pattern against a normalised path.
bool matchPattern(std::string_view pattern, std::string_view path);

// Pattern segments ("**" swallowing whole segments) against path segments.
// The names of a slash-separated path or pattern, empty ones included.
std::vector<std::string_view> splitSegments(std::string_view s);

bool matchSegments(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path);

// One well-formed glob segment against one name.
bool globSegment(std::string_view pattern, std::string_view name);

}  // namespace qv::app

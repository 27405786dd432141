// How member names are compared when they are matched rather than written:
// the engine's update matches old members with new inputs through it, and the
// list window files members into folders with it.
#pragma once

#include <string>
#include <string_view>

namespace qv::archive {

// "\" read as "/", empty and "." segments dropped: "./a//b/" and "a\b" are
// both "a/b". Nothing else changes; ".." and ":" stay part of the name.
std::string CleanMemberPath(std::string_view name);

}  // namespace qv::archive

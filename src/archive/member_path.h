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

// Whether a folder entry's name is the archive's root ("./", ".", "/"): made
// by archiving a folder's contents (`tar -C dir .`), it names wherever the
// archive is unpacked, not a member below it. An empty name is no root: it
// names nothing.
bool NamesRoot(std::string_view name);

}  // namespace qv::archive

// What a writer makes of a Rock Ridge name in the Joliet tree: Joliet holds
// fewer characters and shorter names, and the writer keeps the names of one
// folder apart once its changes made two of them alike. Internal to the iso
// module.
#pragma once

#include <string>
#include <string_view>

namespace qv::archive::iso::detail {

// Whether the Joliet name `joliet` (as listed) can be what a writer made of
// the Rock Ridge name `rr`: the same characters, characters Joliet cannot
// hold replaced, and names taken byte by byte in a single-byte character
// set; a name longer than Joliet holds cut to exactly 64 UTF-16 units (103
// for writers that allow long names), whole or keeping a start of its
// extension (its dot not counted).
bool jolietNameAgrees(std::string_view rr, std::string_view joliet);

// Whether `joliet` is what a writer made of `rr` to keep it apart from a
// name it would otherwise have made alike: a number (after a "~" or not)
// put in before the extension, or at the end, and the rest of rr as
// jolietNameAgrees takes it, cut to make room. The caller holds the other
// name that makes such a number needed (jolietAlike).
bool jolietNumbered(std::string_view rr, std::string_view joliet);

// The Joliet name a writer makes of `rr` before it keeps names apart
// (characters Joliet cannot hold replaced, cut at 64 UTF-16 units): two
// names of one folder with the same form need a number to stay apart.
std::string jolietAlike(std::string_view rr);

// A key of the Joliet name a writer makes of the Rock Ridge name `name`,
// or of a Joliet name itself: its first units as jolietAlike makes them,
// which a cut keeps. A Joliet name that agrees with a Rock Ridge name has
// its key, unless it was taken byte by byte or numbered.
std::string jolietKey(std::string_view name);

// jolietNameAgrees for each name of two paths of as many folders.
bool jolietPathAgrees(std::string_view rr, std::string_view joliet);

}  // namespace qv::archive::iso::detail

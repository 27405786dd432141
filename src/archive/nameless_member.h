// The name a member takes when its record stores none: a writer reading its
// input from a pipe may store no name at all, and the member is then known
// by the archive it came in, as the writers that do this name it themselves.
#pragma once

#include <string>
#include <string_view>

namespace qv::archive {

// From the path the archive was opened from: its last element without a
// numbered piece's number (a set of the format's own extension `set_ext`,
// ".7z" or ".zip") and without its last extension ("backup.7z" gives
// "backup", "x.tar.7z" "x.tar", "parts.zip.001" "parts"); a name with no
// extension to drop gets "~" after it, so the member never takes the
// archive's own name. "data" when the archive's name is unknown, or when
// what is left is empty or only dots ("...7z"), which names no file.
std::string NamelessMemberName(std::string_view archive_path, std::string_view set_ext);

// Whether `name` is a piece of a numbered set of the extension `set_ext`:
// it ends in set_ext (any case), a dot and exactly three digits.
bool IsNumberedPiece(std::string_view name, std::string_view set_ext);

}  // namespace qv::archive

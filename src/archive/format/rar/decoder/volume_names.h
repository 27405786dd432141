// The names of the volumes of a set, derived from one of them: the new
// style counts the last number before the extension ("x.part01.rar",
// "x.part02.rar", ... keeping the digit width), the old style counts the
// extension (".rar", ".r00" ... ".r99", ".s00", ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::archive::rar {

// The name of the volume after `name`; nullopt when no next name can be made.
std::optional<std::string> NextVolumeName(std::string_view name, bool new_naming);

// The name of the set's first volume.
std::optional<std::string> FirstVolumeName(std::string_view name, bool new_naming);

// Volume names as a message tells them: all of a few; of more, the first
// and the last and how many, as a set may have thousands.
std::string TellVolumes(const std::vector<std::string>& names);

// Names compared as Windows does, ignoring ASCII letter case.
bool SameVolumeName(std::string_view a, std::string_view b);

}  // namespace qv::archive::rar

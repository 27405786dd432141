// The filter of the open-file dialog shown when the window program starts
// without an archive: every archive kind the registry knows, then all files.
#pragma once

#include <string>
#include <vector>

#include "archive/registry.h"

namespace qv::quorvelin {

// Label, pattern, label, pattern: "아카이브 파일 (*.zip, *.7z, *.tar.gz 등)"
// with "*." and every single-part extension of the registry's formats (once
// each, byte order) joined by ";*.", then "모든 파일 (*.*)" with "*.*".
// Multi-part extensions such as tar.gz are left out: the dialog matches only
// the last part of a name.
std::vector<std::string> archiveFilter(const archive::Registry& registry);

// The same over the process-wide registry.
std::vector<std::string> archiveFilter();

}  // namespace qv::quorvelin

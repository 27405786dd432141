// Where an extraction lands and how new names are formed: the output layout
// (`Layout`), the folder name an archive gets (`ArchiveBaseName`) and the
// path proposed for a new archive (`DefaultArchivePath`).
//
// The choice of the output root itself (here, into a folder named after the
// archive, or smart) lives in layout_internal.h for the extraction run.
// Everything here is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv::app {

// Where below the destination an extraction lands. Values outside the three
// named ones act as kHere.
enum class Layout : int {
  kHere = 0,     // the destination itself
  kIntoDir = 1,  // a new folder named after the archive
  kSmart = 2,    // here when the archive has one top-level item or nothing to extract, else into-dir
};

// "here", "into-dir", "smart", or "Layout(n)" for any other value.
std::string ToString(Layout layout);

// The folder name for an archive: its last path element without a volume
// number of three or more digits, without its extension and without a
// following ".tar" ("data.tar.gz" and "data.7z.001" give "data"). A name
// that would become empty keeps its extension (".zip" stays ".zip").
std::string ArchiveBaseName(std::string_view archive_path);

// The path proposed for a new archive made from `inputs`, in the folder of
// the first input: named after a single input, after the folder when all
// inputs share it, else "압축"; numbered "name (2).zip" ... when taken.
// `ext` gets a leading "." when it lacks one.
qv::Result<std::string> DefaultArchivePath(const std::vector<std::string>& inputs, std::string_view ext);

}  // namespace qv::app

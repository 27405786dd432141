// Extraction: one archive to disk.
//
// A run lists the archive, selects entries, chooses the output root by the
// layout, checks the decompression-bomb limits and the free space, makes the
// folders, writes the files (on an ordered worker pipeline, or in one pass
// for an archive that can only be read that way) and sets folder times last.
// A failed or cancelled run removes what it created and puts back files it
// replaced. The ExtractResult is filled as far as the run got, also on failure.
#pragma once

#include <string_view>
#include <utility>

#include "app/options.h"
#include "app/results.h"
#include "archive/reader.h"
#include "base/context.h"

namespace qv::app {

// Opens the archive with the options' password and name encoding, extracts
// it and closes it. An opener failure comes back unchanged with a zero
// ExtractResult.
std::pair<ExtractResult, Error> ExtractPath(const Context& ctx, std::string_view archive_path, ExtractOptions opts);

// Extracts from an open reader. archive_path names the archive for the
// layout's folder name, the ratio limit's archive size (a whole volume set
// when it is one) and the zone data.
std::pair<ExtractResult, Error> Extract(const Context& ctx, archive::Reader& r, std::string_view archive_path,
                                 ExtractOptions opts);

}  // namespace qv::app

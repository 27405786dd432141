// What an image lacks beside its listing, told as one damage report: a
// volume longer than the image (a download cut short), files whose data runs
// past the image's end, folders the walk could not read whole. Internal to
// the iso module.
#pragma once

#include <cstdint>

#include "archive/format/iso/tree.h"
#include "archive/reader.h"

namespace qv::archive::iso::detail {

// The damage of an image of `size` bytes whose descriptor gives the volume
// `volume_bytes` (0: not recorded), with t's entries listed. Its Ref is the
// file the end of the image cuts (the one whose missing data starts first)
// when that file's own failure tells all of it; -1 when folders were
// skipped too, so that they are reported beside the files' failures.
DamageReport::Damage imageDamage(const Tree& t, int64_t size, int64_t volume_bytes);

// The first extent of f that runs past an image of `size` bytes; f.outside
// says there is one.
const Extent& firstOutside(const FileInfo& f, int64_t size);

}  // namespace qv::archive::iso::detail

// Which part of a split 7z (x.7z.001, x.7z.002, ...) is shorter than the
// set needs, told by the sizes of the parts beside the first one.
#pragma once

#include <optional>
#include <string>

#include "vfs/fs.h"

namespace qv::archive::sevenz {

struct ShortPart {
  std::string name;  // the part's file name, without its folder
  int64_t size = 0;
};

// Asked only once the set's data has ended before what its headers place
// there. Every part but the last is as long as the writer's part size, so
// a shorter one before the last was cut; and a last part shorter than that
// was the set's last and was cut, where a later part missing would leave a
// full-length one last. The first part shorter than the longest is named.
// Nothing: a lone part, or a set whose parts are all full-length (a part
// after them is missing). A set of two whose first part was cut below the
// second's size names the second: the sizes cannot tell those apart.
std::optional<ShortPart> FindShortPart(const std::string& first, vfs::FileSystem& fs);

}  // namespace qv::archive::sevenz

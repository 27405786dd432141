// Where the directory puts each member's bytes, judged from its records
// alone, and what it means when two members claim the same bytes. Internal
// to the zip module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/records.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// A member's bytes as the directory alone tells them: at least its fixed
// local header and its compressed size from where its header starts.
struct MemberRange {
  int64_t start, end;
  size_t index;
};

// Member i's range; nothing when its piece is missing or its start does
// not fit (reported when the member is opened).
std::optional<MemberRange> memberRange(const Layout& layout, const Listing& l, size_t i);

// The member whose data runs past the bytes the archive holds for it (those
// up to the directory, or to the end of the input for a member after it),
// as a download cut short or a forged size leaves it. Of several, the last
// in the archive: every other one then runs over its header, which the
// overlap check refuses.
std::optional<size_t> overlongMember(const Layout& layout, const Listing& l, int64_t size);

// Members whose bytes overlap: several records sharing one local header,
// or a member's data running over the next member's header. No archiver
// writes that, and it is how small files claim gigabytes of "sound" data.
// Where the local header at a record's offset does not carry the record's
// name, the record's offset is what is wrong: the record is misplaced (its
// member cannot be read), and the others keep their bytes. Where every
// record of an overlap finds its own name there, the archive is refused.
// The overlong member and the holed ones (already damage) count with their
// headers only. An overlap that the earlier member's local header ends
// before, with a stored length of its own, is no overlap: that record's
// length is what is wrong, and it goes to `overruns` when given.
// Gives the misplaced records, by index, in ascending order.
Result<std::vector<size_t>> misplacedMembers(io::ReaderAt& ra, int64_t size, const Layout& layout, const Listing& l,
                                             std::optional<size_t> overlong,
                                             std::vector<size_t>* overruns = nullptr);

}  // namespace qv::archive::zip

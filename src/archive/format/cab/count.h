// A folder's recorded block count (CFFOLDER's cCFData) checked against its
// blocks. The count is one field that nothing else repeats; what confirms a
// count is a walk over the folder's own range of its cabinet (from its data
// start to the next folder's, or to the end of the cabinet's data) whose
// every block its checksum vouches for, adding up to exactly the output the
// folder's files cover without a gap. Where the count and such a walk
// disagree, the count is damage and the folder is read from the walk's
// blocks; a count that nothing confirms or refutes (blocks without a
// checksum, a range shared with another folder, a folder spread over
// several cabinets) is left as it is, for the folder stream and the layout
// to judge.
//
// Only this folder includes this header.
#pragma once

#include "archive/format/cab/chain.h"
#include "archive/format/cab/reader.h"

namespace qv::archive::cab {

// Replaces the block count of each folder of m whose confirmed walk
// disagrees with it, telling why in folder::recounted.
void recount(const chain& c, merged& m);

}  // namespace qv::archive::cab

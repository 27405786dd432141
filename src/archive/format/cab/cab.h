// Microsoft Cabinet archives, read only: single cabinets and cabinet sets
// (the other cabinets of a set are found beside the input and opened by the
// reader itself), folders stored or compressed with MSZIP or LZX. Quantum
// and unknown methods are listed but refused when read. A cabinet shorter
// than its header says (a download cut short) is read up to the cut: the
// reader reports the cut as damage (DamageReport), and files whose data
// blocks lay past it fail alone. So do the files of a folder whose blocks
// cannot lie where it says, files whose size or offset nothing else in the
// folder confirms, and, where the files of a folder leave some of its
// output uncovered, the files beside the hole and those lying over another
// file's bytes (layout.h). A folder's block count that its checksummed
// blocks and its files refute is reported, and the folder read from those
// blocks (count.h).
//
// `Register` adds the format "cab" to the global registry at start-up.
//
// Thread safety: a reader is used by one thread at a time
// (FormatInfo::ConcurrentOpen is false); whole-archive work goes through one
// SolidReader::Stream pass, which decodes each folder once.
#pragma once

#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::archive::cab {

// A reader over the cabinet `in` (positional reads and a known size needed,
// else the bare ErrNeedsSeek) and the rest of its set, opened from the
// folder of in->Name(). On success the reader owns `in` and the other
// cabinets; on failure `in` stays the caller's and the others are closed.
Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o);
// The same, opening the other cabinets through `fs`, which must outlive the
// reader.
Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o, vfs::FileSystem& fs);

// The registration record of the format.
archive::Format FormatRecord();

// Registers FormatRecord() with the global registry.
void Register();

}  // namespace qv::archive::cab

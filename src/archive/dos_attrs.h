// The DOS attribute word as ZIP, 7z, RAR and cabinet headers store it for
// members made on DOS or Windows: the same bits Windows gives files, so the
// names are the file-system seam's (vfs::kAttrReadOnly, ...).
#pragma once

#include <cstdint>

#include "archive/entry.h"
#include "vfs/fs.h"

namespace qv::archive {

// The read-only, hidden, system and archive flags of an attribute word; the
// other fields are left unset for the format to fill.
Attrs DosAttrs(uint32_t attributes);

// The mode a member gets from its attribute word: the formats differ in what
// a writable member is given (0644 or 0666, folders 0777), so they pass it;
// a read-only member loses the write bits of that.
FileMode DosMode(uint32_t attributes, FileMode writable);

}  // namespace qv::archive

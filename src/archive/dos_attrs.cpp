/*
 * Maps a DOS attribute word to entry flags and to a Unix mode.
 */
#include "archive/dos_attrs.h"

namespace qv::archive {

Attrs DosAttrs(uint32_t attributes) {
  Attrs a;
  a.ReadOnly = (attributes & vfs::kAttrReadOnly) != 0;
  a.Hidden = (attributes & vfs::kAttrHidden) != 0;
  a.System = (attributes & vfs::kAttrSystem) != 0;
  a.Archive = (attributes & vfs::kAttrArchive) != 0;
  return a;
}

FileMode DosMode(uint32_t attributes, FileMode writable) {
  constexpr FileMode kWriteBits = 0222;
  // Clears every write bit: writable 0666 with the read-only bit set gives 0444.
  return (attributes & vfs::kAttrReadOnly) != 0 ? writable & ~kWriteBits : writable;
}

}  // namespace qv::archive

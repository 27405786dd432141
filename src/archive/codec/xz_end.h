// Where an xz file ends, told from its stream footers and indexes alone:
// each stream ends in a footer that gives its index's size, and the index
// (under its own CRC-32) the size of every block, so the streams are walked
// from the file's end back to its start without decoding any block. A cut
// file has no footer at its end; damage to an index or footer fails its
// check. The listing of a one-entry .xz relies on it to know the file whole.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/io.h"

namespace qv::archive::codec::xz {

struct End {
  // Empty: the streams, with their padding, fill the file exactly. Else
  // what is wrong (matches ErrCorrupt); `cut` when the file's end holds no
  // footer (it was cut, or bytes follow the last stream).
  Error damage;
  bool cut = false;
  // The decoded size the indexes give, summed; -1 when the walk failed.
  int64_t size = -1;
};

End WalkEnd(io::ReaderAt& in, int64_t file_size);

}  // namespace qv::archive::codec::xz

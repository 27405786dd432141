// A folder's coder graph turned into one stream of its decoded data.
//
// Each coder has one out-stream; an in-stream is either bound to another
// coder's out-stream or read from one of the folder's pack streams. The
// graph is checked before anything is built: every stream index in range,
// no stream used twice, no cycle, and the memory all its coders hold
// together no larger than the ceiling (wrapping ErrNotSupported).
#pragma once

#include <cstdint>
#include <vector>

#include "archive/format/sevenz/header.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::archive::sevenz {

// Where a folder's pack streams lie in the archive.
struct PackRange {
  int64_t offset = 0;
  int64_t size = 0;
};

// Checks the graph's shape (not its methods).
Error CheckFolder(const Folder& f);

// Memory all coders of the folder hold at once.
Result<uint64_t> FolderMemory(const Folder& f);

// The folder's decoded data, exactly UnpackSize() bytes. packs are the
// folder's pack streams in order. Refused before building when the folder
// needs more than memory_ceiling.
Result<io::ReadCloserPtr> NewFolderReader(io::ReaderAt& in, const Folder& f, const std::vector<PackRange>& packs,
                                          const Secret& password, uint64_t memory_ceiling);

}  // namespace qv::archive::sevenz

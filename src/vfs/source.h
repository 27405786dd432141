// Long-path-safe access to the files and folders that go into an archive.
// Each call puts the long-path form (`longPath`) on its argument first, so
// callers pass absolute paths. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "vfs/file.h"

namespace qv::vfs {

// Opened for reading only.
qv::Result<FilePtr> OpenSource(const std::string& path);
// Without following a final link: a link is reported as a link (on Windows
// any reparse point, junctions included).
qv::Result<FileInfo> StatSource(const std::string& path);
// Of what a link points to.
qv::Result<FileInfo> StatTarget(const std::string& path);
// The children of a folder, sorted by name byte by byte.
qv::Result<std::vector<DirEntry>> ReadDirSource(const std::string& path);

}  // namespace qv::vfs

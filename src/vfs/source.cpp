/*
 * Each call applies longPath to its argument and then forwards it to the file-system call of the
 * same kind.
 */
#include "vfs/source.h"

#include "vfs/path.h"

namespace qv::vfs {

qv::Result<FilePtr> OpenSource(const std::string& path) { return OpenFile(longPath(path), OpenMode::kRead); }

// Lstat, not Stat, so a link is reported as itself; StatTarget follows it.
qv::Result<FileInfo> StatSource(const std::string& path) { return Lstat(longPath(path)); }

qv::Result<FileInfo> StatTarget(const std::string& path) { return Stat(longPath(path)); }

qv::Result<std::vector<DirEntry>> ReadDirSource(const std::string& path) { return ReadDir(longPath(path)); }

}  // namespace qv::vfs

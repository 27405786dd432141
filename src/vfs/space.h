// Free space on the output drive: a test that refuses an extraction before
// it starts when the drive cannot hold it (with a safety margin), and the
// plain query. Neither keeps state; both are safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::vfs {

// The drive cannot hold what is about to be written. Found with As<>.
class ErrNoSpace final : public ErrorNode {
 public:
  ErrNoSpace(std::string path, int64_t need, int64_t avail, int64_t margin)
      : Path(std::move(path)), Need(need), Avail(avail), Margin(margin) {}
  // "vfs: %s: 디스크 공간 부족 (필요 %s, 사용 가능 %s)"; the needed figure
  // includes the margin.
  std::string Message() const override;

  std::string Path;    // as the caller passed it
  int64_t Need = 0;    // bytes the caller will write
  int64_t Avail = 0;   // bytes available to the calling user
  int64_t Margin = 0;  // added to Need
};

// The margin: 3 % of need, at least 16 MiB.
inline constexpr int64_t kMinSpaceMargin = int64_t{16} << 20;
int64_t SpaceMargin(int64_t need);

// Nothing, or an ErrNoSpace. A negative need, or a drive that cannot be
// asked, is never a reason to refuse.
Error EnsureSpace(const std::string& path, int64_t need, FileSystem& fs = Default());

// Bytes available to the calling user on the drive of path (the nearest
// existing folder at or above it), or an error.
qv::Result<int64_t> FreeSpace(const std::string& path, FileSystem& fs = Default());

// Whether files made at path (in the nearest existing folder at or above it)
// keep their holes off the disk (FileSystem::KeepsHoles).
bool KeepsHoles(const std::string& path, FileSystem& fs = Default());

// "%d B" below 1024, else "%.1f" and the first of KB, MB, GB, TB, PB at which
// the value is below 1024, else EB.
std::string humanBytes(int64_t n);

// The nearest folder at or above path that exists (links to folders do not
// count), or the top of the path when none does.
std::string existingDir(FileSystem& fs, const std::string& path);

}  // namespace qv::vfs

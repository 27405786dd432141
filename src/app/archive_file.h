// The archive file itself while an update rewrites it: who may write it,
// the lock that keeps two updates of this program from losing each other's
// work, and the note that names what the new file could not keep of the old
// one's access. Only src/app includes this.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::app::detail {

// Refuses, before anything is read or written, an archive the user may not
// write (vfs::FileSystem::MayWrite), or may not replace where it lies (a
// folder the user may not write, a sticky one where neither the folder nor
// the file is the user's: vfs::FileSystem::MayReplace). The error
// Is(ErrArchiveReadOnly) and names the archive.
Error refuseUnwritable(vfs::FileSystem& fs, const std::string& path);

// How long a waiting update sleeps between two tries of the lock.
inline constexpr std::chrono::milliseconds kLockRetry{200};

// Takes the lock of the archive at `path` for an update, waiting while
// another holder has it (`onWait` runs once, when the waiting begins) for
// `limit` at most (negative: until ctx is cancelled; 0: one try). Cancelled,
// it fails with ctx's error; past the limit with an error that
// Is(vfs::ErrLocked) and names the archive. The lock is on the file the
// path names once it is taken: when another update replaced the file while
// this one waited, the new file is locked instead. Gives the lock and the
// identity of the locked file, which is the archive the update then reads.
struct ArchiveLock {
  vfs::FileLockPtr Lock;
  vfs::FileIdentity Identity;
};
Result<ArchiveLock> lockArchive(const Context& ctx, vfs::FileSystem& fs, const std::string& path,
                                std::chrono::milliseconds limit, const std::function<void()>& onWait);

// What the update met while it read the archive (its listing, its
// directory read again, a kept member's data) or wrote the new one, as it
// is told: when the archive at `path` is no longer the file `read` (another
// program that ignores the lock wrote it meanwhile), the change itself,
// Is(vfs::ErrTargetChanged), not the damage or failure it looked like.
// Otherwise `err` as it is.
Error toldAsChange(vfs::FileSystem& fs, const std::string& path, const vfs::FileIdentity& read, Error err);

// One line naming what the committed archive lacks of the old file's
// access; empty when it lacks nothing.
std::string accessNote(const vfs::AccessLoss& lost);

// The commit's refusal of an archive that another program changed while
// the update wrote, said so that the user knows which result stayed.
Error changedMeanwhile(const Error& err);

}  // namespace qv::app::detail

// The file-system seam. Every operation that the engine's run performs on the
// operating system's files goes through a FileSystem: the archive inputs and
// the discovery of a volume set's pieces, output, rollback, metadata, the
// Mark of the Web, free space and spill files. The logic above it is portable
// and can be run against a fake that injects failures. `Default()` is the
// real one (fs_posix.cpp, fs_win32.cpp).
//
// Paths are UTF-8. The Windows side applies the long-path form at each
// system call where the path needs it (file.h), so callers need not. Errors are the platform's own (SysError, testable
// with ErrNotExist, ErrExist, ErrPermission), unwrapped.
//
// Implementations are safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "vfs/file.h"

namespace qv::vfs {

struct Meta;

// Windows attribute bits as `Attributes` reports them. The POSIX side
// reports kAttrReadOnly when the owner may not write, kAttrDirectory for a
// folder, and honours only kAttrReadOnly when setting.
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

// The longest path and the longest name (one element of a path) that the
// platform's file calls take; 0 leaves that one unchecked. Windows counts
// UTF-16 units of the path as its wide-character calls receive it (the long
// form, "\\?\" included), POSIX counts bytes. FoldsCase: names that
// differ only in case are one name there (Windows), so one file answers to
// both and a folder never holds both.
struct PathLimits {
  size_t Path = 0;
  size_t Name = 0;
  bool Utf16 = false;
  bool FoldsCase = false;
};

// What tells one file, as last written, from every other: the device and
// the file's number there (the same file object, not another renamed into
// its place), its size, and its modification and status-change times. Two
// equal identities taken at two moments mean that, as far as the system
// tells, nothing replaced or wrote the file in between. A field the platform
// does not have stays 0 on both sides.
struct FileIdentity {
  uint64_t Device = 0;  // POSIX st_dev; Windows the volume's serial number
  uint64_t Index = 0;   // POSIX st_ino; Windows the file's ID
  int64_t Size = 0;
  int64_t ModTimeNs = 0;     // nanoseconds since 1970 (Windows: 100 ns steps)
  int64_t ChangeTimeNs = 0;  // POSIX st_ctim; Windows ChangeTime

  bool operator==(const FileIdentity&) const = default;
};

// What of a file's own access CopyAccess, and the Mark of the Web that a
// replacement keeps, could not be given to the file written to replace it.
// Nothing set: all of it was kept. What was lost is never made up for by a
// wider access: without its group or its ACL the replacement loses the
// group's permission bits too.
struct AccessLoss {
  bool Owner = false;  // the owner, and with it the set-user-ID bit
  bool Group = false;  // the group
  bool Acl = false;    // the access control list
  bool Attrs = false;  // other extended attributes
  bool Zone = false;   // the Mark of the Web
  // Not a loss of its own but what one cost: permission bits were taken
  // away so that no account gains access through the owner that changed
  // (ModeWithoutGain).
  bool Narrowed = false;

  bool Any() const { return Owner || Group || Acl || Attrs || Zone; }
};

// The permission bits (07777) of a file that replaces one of `mode` but
// could not keep its owner: the process became the owner, and the old owner
// now falls under the group's or everyone's bits. No account may gain: the
// owner's bits keep only what `had` (the rwx bits, 0-7, the process had to
// the old file) allowed, and the group's and everyone's keep only what the
// old owner had. The sticky bit stays; set-id bits go with the owner.
uint32_t ModeWithoutGain(uint32_t mode, uint32_t had);

// Why the file at a path cannot be replaced by a new file put in its place,
// whatever its own permissions: nothing stops it, the user may not write
// its folder, or the folder is sticky and neither it nor the file is the
// user's.
enum class ReplaceBlock { kNone, kFolderUnwritable, kStickyFolder };

// An advisory lock on one file, that programs which lock the same way
// respect; held until the object is destroyed. It locks the file that the
// path named when it was taken, whatever the path names later.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // The identity of the locked file, through the lock's own handle.
  virtual Result<FileIdentity> Identity() = 0;
  // Whether the locked file can be replaced while the lock is held; where
  // not, the lock is released just before the replacing move.
  virtual bool HeldAcrossReplace() const { return true; }
};

using FileLockPtr = std::unique_ptr<FileLock>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens or creates a file; perm applies to a created file (see OpenFile).
  virtual Result<FilePtr> Open(const std::string& path, OpenMode mode, uint32_t perm) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  virtual Result<FileInfo> Lstat(const std::string& path) = 0;
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  // The last element of `path` as the folder holding it lists it. Where a
  // name is found whatever its case, or by a short alias (Windows), that is
  // the spelling on disk, and nothing there fails; where a name is found
  // only as stored (POSIX), the default, it is the element as given.
  virtual Result<std::string> ListedName(const std::string& path);
  // Creates one folder; its parent must exist. An existing path fails with an
  // error that Is(ErrExist).
  virtual Error Mkdir(const std::string& path) = 0;
  // Deletes a file or a link; a read-only file too (on Windows its read-only
  // attribute is cleared first, and put back when the delete still fails).
  virtual Error Remove(const std::string& path) = 0;
  // Deletes an empty folder.
  virtual Error RemoveDir(const std::string& path) = 0;
  // Deletes the empty folder reached from `root` through `names`, one folder
  // name per level (none: root itself), without going through a link: the
  // root's own name and every name after it must still be a real folder, not
  // a symbolic link or junction, or nothing is deleted and the call fails
  // (ErrPathEscape, or the platform's own refusal). What lies above the
  // root is the caller's choice and is followed. The default checks each
  // folder with Lstat on the way down and then deletes by path; the real file
  // systems hold on to what they checked, so a link planted in between is
  // not followed either.
  virtual Error RemoveDirBelow(const std::string& root, std::span<const std::string> names);
  // Moves a file, replacing a file at `to`. Windows refuses to replace a
  // read-only file; ReplaceFile below handles that.
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // Moves a file only when nothing is at `to`: an existing `to` (a file, a
  // folder, a link) is never replaced, and the move fails with an error that
  // Is(ErrExist). The test and the move are one step, so a file that another
  // program creates at `to` at any moment survives.
  virtual Error RenameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual Result<uint32_t> Attributes(const std::string& path) = 0;
  virtual Error SetAttributes(const std::string& path, uint32_t attrs) = 0;
  // Applies times and flags through an open file's handle, or by path; the
  // rules are those of SetMeta and SetMetaPath (meta.h).
  virtual Error SetFileMeta(File& f, const Meta& m) = 0;
  virtual Error SetPathMeta(const std::string& path, const Meta& m) = 0;
  // Bytes available to the calling user on the drive of an existing folder.
  virtual Result<int64_t> DiskFree(const std::string& dir) = 0;
  // Cryptographically strong random bytes.
  virtual Error Random(std::span<std::byte> out) = 0;
  // The path made absolute against the working folder, and cleaned.
  virtual Result<std::string> Abs(const std::string& path) = 0;
  // An absolute path with every symbolic link in it resolved; fails when a
  // part does not exist.
  virtual Result<std::string> Realpath(const std::string& path) = 0;
  virtual Result<std::string> Getwd() = 0;
  // The system's folder for temporary files, without a trailing separator.
  virtual std::string TempDir() = 0;
  // The Mark of the Web: a file's "Zone.Identifier" stream, its bytes as they
  // are (meta.h). A file system without such streams, the default, answers
  // no data and writes nothing.
  virtual Result<std::string> ReadZone(const std::string& path);
  virtual Error WriteZone(const std::string& path, std::string_view data);
  // What paths this file system takes; by default those of Default().
  virtual PathLimits Limits();
  // Whether files made in the existing folder `dir` keep their holes off the
  // disk (File::SetSparse): a sparse file written there takes only its data.
  // A file system that cannot tell, the default, answers no.
  virtual bool KeepsHoles(const std::string& dir);
  // Gives the open file `to` the access of the existing file `from`, so that
  // a file written to replace another is exactly as open as the one it
  // replaces: on POSIX the owner and group where the process may set them,
  // the permission bits, and every extended attribute (the ACL
  // "system.posix_acl_access" among them; an ACL that `to` inherited from
  // its folder and `from` lacks is removed); on Windows the DACL of its
  // security descriptor and, where the process may set them, its owner and
  // group. What the process or the file system cannot set is reported, not
  // failed, and never widens access (see AccessLoss). A file system without
  // such access, the default, copies nothing.
  virtual Result<AccessLoss> CopyAccess(const std::string& from, File& to);
  // Gives the open file `f`, created private to its owner, the access a
  // file created with the permission bits `perm` would have had: on POSIX
  // perm without the process's umask. The default does nothing.
  virtual Error SetNewFileAccess(File& f, uint32_t perm);
  // Moves `from` over the existing file `to` so that the result keeps what
  // the system keeps with `to` beyond its data and access: on Windows its
  // security descriptor, attributes and named streams (ReplaceFileW). The
  // default, and POSIX, is Rename.
  virtual Error ReplaceKeeping(const std::string& from, const std::string& to);
  // Whether the user running may write the existing file at `path`, as the
  // system decides for that user (POSIX: its permissions and ACL, with the
  // effective IDs, so root may; Windows: not read-only). The default reads
  // the read-only attribute.
  virtual Result<bool> MayWrite(const std::string& path);
  // Whether a new file may take the place of the existing file at `path`
  // (created beside it and renamed over it), as the system decides for the
  // user running. The default, and Windows, answer kNone.
  virtual Result<ReplaceBlock> MayReplace(const std::string& path);
  // The identity of the file at `path`, following links. The default has
  // only the size and the modification time.
  virtual Result<FileIdentity> Identity(const std::string& path);
  // Takes the lock of the existing file at `path` without waiting: another
  // holder fails it with ErrLocked. On POSIX the file is opened for writing
  // to take it (NFS grants an exclusive lock only so), so the user must be
  // one who may write it; Windows locks through a reading handle, as a
  // writing one would make every reader that shares only reading fail
  // while the lock is held. A file system without locks, the
  // default, gives a lock that holds nothing (with the path's identity as it
  // was when taken).
  virtual Result<FileLockPtr> TryLock(const std::string& path);
};

// The real file system; one object for the whole process.
FileSystem& Default();

// Makes a folder and every missing parent. An existing folder is success; an
// existing non-folder anywhere on the way fails with ErrNotDir.
Error MkdirAll(FileSystem& fs, const std::string& path);

// Looks at root and at each folder below it along names (one folder name
// per level) with Lstat, top down: a link or junction fails with
// ErrPathEscape, anything else that is not a folder with ErrNotDir. Gives
// the path of the last one. The checks of a walk down the output tree, by
// path (FileSystem::RemoveDirBelow's default).
Result<std::string> CheckFolderChain(FileSystem& fs, const std::string& root, std::span<const std::string> names);

// The replacing move for output files: Rename, and where the platform
// refuses to replace a read-only file, once more with that flag cleared. A
// second refusal puts the flag back, so `to` stays exactly as it was.
Error ReplaceFile(FileSystem& fs, const std::string& from, const std::string& to);

// "not a directory": a path that must be a folder is something else.
extern const Error ErrNotDir;
// "invalid argument": a path that the platform cannot take (a NUL inside).
extern const Error ErrInvalidPath;
// "다른 프로그램이 파일을 잠가 두었다": TryLock found the file locked.
extern const Error ErrLocked;

}  // namespace qv::vfs

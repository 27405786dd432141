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
// form, "\\?\" included), POSIX counts bytes.
struct PathLimits {
  size_t Path = 0;
  size_t Name = 0;
  bool Utf16 = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens or creates a file; perm applies to a created file (see OpenFile).
  virtual Result<FilePtr> Open(const std::string& path, OpenMode mode, uint32_t perm) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  virtual Result<FileInfo> Lstat(const std::string& path) = 0;
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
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
  // a file written to replace another is no more open than the one it
  // replaces: on POSIX the permission bits and, where the process may set
  // them, the owner and group; on Windows the DACL of its security
  // descriptor and, where the process may set them, its owner and group. A
  // file system without such access, the default, copies nothing.
  virtual Error CopyAccess(const std::string& from, File& to);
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

}  // namespace qv::vfs

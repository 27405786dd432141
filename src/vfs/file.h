// Open files: the lowest layer of the file-system seam. Everything above it
// (inputs, output files, metadata) reaches the operating system's files
// through these calls; file_posix.cpp and file_win32.cpp are the two sides.
//
// A File keeps its own position, so positional reads never disturb a
// sequential reader: ReadAt and WriteAt are safe from several threads at once;
// Read, Write and Seek move the object's position and belong to one thread at
// a time. Close is idempotent; the destructor closes quietly as a safety net.
//
// Paths are UTF-8. On Windows each call converts them itself: an absolute
// path that reaches MAX_PATH gets the "\\?\" form there (a folder to be made
// from 248 bytes on), and names keep unpaired surrogates (win_rules.h). A
// path holding a NUL byte is refused, never cut short.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace qv::vfs {

// kBlockDevice: a disk or partition, which reads like a file (POSIX only).
// kOther: anything else that is no file to read (a FIFO, a socket, a
// character device).
enum class FileKind { kRegular, kDir, kSymlink, kBlockDevice, kOther };

// Which file a path leads to: the device and inode on POSIX, the volume
// serial number and file index on Windows. Two paths whose known identities
// are equal lead to one file (hard links, a link followed, "a/./b"). A
// Windows folder listing does not carry it: ask Stat or Lstat then.
struct FileId {
  uint64_t Device = 0;
  uint64_t Index = 0;
  bool Known = false;

  bool SameFile(const FileId& o) const { return Known && o.Known && Device == o.Device && Index == o.Index; }
};

// What the file system says of one path.
struct FileInfo {
  FileKind Kind = FileKind::kOther;
  int64_t Size = 0;
  Time ModTime;
  uint32_t Perm = 0;          // Unix permission bits; 0 where the platform has none
  uint32_t WinAttributes = 0;  // FILE_ATTRIBUTE_* on Windows; 0 elsewhere
  // The Windows attribute data: attributes, creation and last-access times.
  // Only the Windows side fills these; elsewhere HasWinData stays false.
  bool HasWinData = false;
  Time CreateTime;
  Time AccessTime;
  FileId Id;

  bool IsDir() const { return Kind == FileKind::kDir; }
  bool IsRegular() const { return Kind == FileKind::kRegular; }
  bool IsSymlink() const { return Kind == FileKind::kSymlink; }
};

enum class OpenMode {
  kRead,         // existing file, read only; never waits in the open call (a FIFO opens at once)
  kReadWrite,    // existing file, read and write
  kCreateNew,    // new file, read and write; fails with ErrExist when it exists
  kCreateTrunc,  // create or truncate, read and write
};

using io::IoResult;

class File : public io::ReadCloser, public io::ReaderAt, public io::WriteCloser, public io::Seeker {
 public:
  // The path the file was opened with.
  const std::string& Name() const { return name_; }

  // Sequential access at the object's own position, through the positional
  // calls below; never touches the system's file pointer.
  IoResult Read(std::span<std::byte> p) override;
  IoResult Write(std::span<const std::byte> p) override;
  Result<int64_t> Seek(int64_t offset, io::Whence whence) override;

  virtual Result<FileInfo> Stat() = 0;
  virtual IoResult WriteAt(std::span<const std::byte> p, int64_t off) = 0;
  virtual Error Sync() = 0;
  virtual Error Truncate(int64_t size) = 0;
  // Lets the ranges of the file that are never written stay off the disk
  // (holes), so that moving past them and setting the size is all a long run
  // of zeros costs. NTFS needs the file's sparse attribute for that; a POSIX
  // file has holes wherever its file system keeps them (FileSystem::
  // KeepsHoles), so the default does nothing. An error: holes cannot be made
  // in this file.
  virtual Error SetSparse() { return {}; }
  // The system handle (a file descriptor, or a Windows HANDLE) while open;
  // -1 when closed or when the object has none.
  virtual intptr_t Fd() const { return -1; }

 protected:
  explicit File(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
  int64_t pos_ = 0;
};

using FilePtr = std::unique_ptr<File>;

Result<FilePtr> OpenFile(std::string_view path, OpenMode mode);
// The same; a file that is created gets the permission bits `perm` (on
// Windows: read-only when perm lacks the owner's write bit, and private to
// the user running, its DACL inheriting nothing, when perm is OwnerOnly).
Result<FilePtr> OpenFile(std::string_view path, OpenMode mode, uint32_t perm);

// Whether the permission bits let in no one but the file's owner: neither
// its group nor others get any access.
constexpr bool OwnerOnly(uint32_t perm) { return (perm & 077) == 0; }

// Information about a path; Lstat does not follow a final symbolic link (on
// Windows: symbolic links and junctions are links; other reparse points,
// such as cloud placeholders and deduplicated files, are what they hold).
Result<FileInfo> Stat(std::string_view path);
Result<FileInfo> Lstat(std::string_view path);

// One child of a folder as a listing reports it, without following links
// (on Windows symbolic links and junctions count as links). `Info`
// holds what the listing knows of it; when that could not be read, `InfoErr`
// says why and `Info` is only partly filled.
struct DirEntry {
  std::string Name;
  FileInfo Info;
  Error InfoErr;
};

// The children of a folder ("." and ".." left out), sorted by name byte by
// byte.
Result<std::vector<DirEntry>> ReadDir(std::string_view path);

// Reported when a File is used after Close.
extern const Error ErrFileClosed;  // "file already closed"

}  // namespace qv::vfs

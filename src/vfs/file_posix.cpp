/*
 * Implements File for POSIX on a descriptor held in an atomic int. Close swaps in -1, and every
 * other call loads the descriptor first and reports ErrFileClosed once it is negative. ReadAt and
 * WriteAt loop over pread and pwrite in chunks of at most 1 GiB and retry on EINTR. The object
 * never relies on the descriptor's own offset. OpenFile, Stat, Lstat and ReadDir refuse paths
 * holding a NUL byte with EINVAL. InfoFromStat turns each stat result into a FileInfo.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include "base/scope.h"

#include "vfs/file.h"

namespace qv::vfs {

const Error ErrFileClosed = NewError("file already closed");

namespace {

// Kind stays kOther for FIFOs, sockets and character devices. Perm keeps all twelve mode bits,
// setuid, setgid and sticky included. Id is always marked Known.
FileInfo InfoFromStat(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.Kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.Kind = FileKind::kDir;
  } else if (S_ISLNK(st.st_mode)) {
    info.Kind = FileKind::kSymlink;
  } else if (S_ISBLK(st.st_mode)) {
    info.Kind = FileKind::kBlockDevice;
  }
  info.Size = st.st_size;
  info.ModTime = Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.Perm = st.st_mode & 07777;
  info.Id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  return info;
}

// Reads and writes are cut to what one system call takes.
constexpr size_t kMaxChunk = size_t{1} << 30;

class PosixFile final : public File {
 public:
  PosixFile(std::string name, int fd) : File(std::move(name)), fd_(fd) {}
  ~PosixFile() override { Close(); }

  // Returns the bytes read so far together with the error that stopped it. For example, reading 64
  // bytes at offset 80 of a 100-byte file gets 20, then 0, and returns {20, ErrEOF}; File::Read
  // then clears that ErrEOF because bytes came.
  IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    const int fd = fd_.load();
    if (fd < 0) return {0, ErrFileClosed};
    if (off < 0) return {0, NewSysError("read", Name(), EINVAL)};
    size_t done = 0;
    while (done < p.size()) {
      const size_t want = std::min(p.size() - done, kMaxChunk);
      // The offset advances by `done`, so each pass resumes just after the last partial read.
      const ssize_t n = ::pread(fd, p.data() + done, want, off + static_cast<off_t>(done));
      if (n < 0) {
        // An interrupted call is retried without counting any bytes.
        if (errno == EINTR) continue;
        return {done, NewSysError("read", Name(), errno)};
      }
      if (n == 0) return {done, io::ErrEOF};
      done += static_cast<size_t>(n);
    }
    return {done, {}};
  }

  // Stops on the first error or on a write that makes no progress, returning the count written so
  // far.
  IoResult WriteAt(std::span<const std::byte> p, int64_t off) override {
    const int fd = fd_.load();
    if (fd < 0) return {0, ErrFileClosed};
    if (off < 0) return {0, NewSysError("write", Name(), EINVAL)};
    size_t done = 0;
    while (done < p.size()) {
      const size_t want = std::min(p.size() - done, kMaxChunk);
      const ssize_t n = ::pwrite(fd, p.data() + done, want, off + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, NewSysError("write", Name(), errno)};
      }
      // No progress and no error would loop for ever.
      if (n == 0) return {done, io::ErrShortWrite};
      done += static_cast<size_t>(n);
    }
    return {done, {}};
  }

  Result<FileInfo> Stat() override {
    const int fd = fd_.load();
    if (fd < 0) return ErrFileClosed;
    struct stat st;
    if (::fstat(fd, &st) != 0) return NewSysError("stat", Name(), errno);
    FileInfo info = InfoFromStat(st);
    // A disk reports no size of its own; its end says it. Reads are
    // positional, so moving the descriptor's offset disturbs nothing.
    if (info.Kind == FileKind::kBlockDevice) {
      const off_t end = ::lseek(fd, 0, SEEK_END);
      if (end > 0) info.Size = end;
    }
    return info;
  }

  Error Sync() override {
    const int fd = fd_.load();
    if (fd < 0) return ErrFileClosed;
    if (::fsync(fd) != 0) return NewSysError("sync", Name(), errno);
    return {};
  }

  Error Truncate(int64_t size) override {
    const int fd = fd_.load();
    if (fd < 0) return ErrFileClosed;
    if (::ftruncate(fd, size) != 0) return NewSysError("truncate", Name(), errno);
    return {};
  }

  intptr_t Fd() const override { return fd_.load(); }

  // The exchange hands the real descriptor to one caller only; any later or concurrent Close sees
  // -1 and returns no error. An EINTR from close is treated as success.
  Error Close() override {
    const int fd = fd_.exchange(-1);
    if (fd < 0) return {};
    if (::close(fd) != 0 && errno != EINTR) return NewSysError("close", Name(), errno);
    return {};
  }

 private:
  std::atomic<int> fd_;
};

}  // namespace

// 0666 is further narrowed by the process umask when the file is created.
Result<FilePtr> OpenFile(std::string_view path, OpenMode mode) { return OpenFile(path, mode, 0666); }

Result<FilePtr> OpenFile(std::string_view path, OpenMode mode, uint32_t perm) {
  const std::string p(path);
  // The system calls would stop at the NUL and act on another path.
  if (p.find('\0') != std::string::npos) return NewSysError("open", p, EINVAL);
  // O_CLOEXEC keeps the descriptor out of programs this process executes.
  int flags = O_CLOEXEC;
  switch (mode) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; the
    // flag does nothing to reads of files and disks.
    case OpenMode::kRead: flags |= O_RDONLY | O_NONBLOCK; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::kCreateTrunc: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    // The mode is only used when O_CREAT is set; the open call is repeated while a signal
    // interrupts it.
    fd = ::open(p.c_str(), flags, static_cast<mode_t>(perm & 07777));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NewSysError("open", p, errno);
  // The returned object owns the descriptor, and its destructor closes it.
  return FilePtr(std::make_unique<PosixFile>(p, fd));
}

Result<FileInfo> Stat(std::string_view path) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos) return NewSysError("stat", p, EINVAL);
  struct stat st;
  // stat follows a final symbolic link, while Lstat below reports the link itself.
  if (::stat(p.c_str(), &st) != 0) return NewSysError("stat", p, errno);
  return InfoFromStat(st);
}

Result<FileInfo> Lstat(std::string_view path) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos) return NewSysError("lstat", p, EINVAL);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return NewSysError("lstat", p, errno);
  return InfoFromStat(st);
}

Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos) return NewSysError("open", p, EINVAL);
  int fd;
  do {
    // O_DIRECTORY makes a path that is not a folder fail here with ENOTDIR.
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NewSysError("open", p, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // errno is saved before close can overwrite it. On success fdopendir owns fd, so only the
    // failure path closes it by hand.
    const int code = errno;
    ::close(fd);
    return NewSysError("readdirent", p, code);
  }
  // closedir also closes the descriptor fdopendir took over.
  ScopeExit close_dir([&] { ::closedir(dir); });
  std::vector<DirEntry> out;
  while (true) {
    // readdir returns null both at the end and on an error; only a non-zero errno tells them
    // apart.
    errno = 0;
    const struct dirent* de = ::readdir(dir);
    if (de == nullptr) {
      if (errno != 0) return NewSysError("readdirent", p, errno);
      break;
    }
    const std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.Name = std::string(name);
    struct stat st;
    // Stats the entry relative to the open folder without following links, so symbolic links are
    // reported as links.
    if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.Info = InfoFromStat(st);
    } else {
      e.InfoErr = NewSysError("lstat", p + "/" + e.Name, errno);
      // If the stat fails, d_type gives a partial Kind; DT_UNKNOWN and other types leave kOther.
      if (de->d_type == DT_DIR) e.Info.Kind = FileKind::kDir;
      if (de->d_type == DT_REG) e.Info.Kind = FileKind::kRegular;
      if (de->d_type == DT_LNK) e.Info.Kind = FileKind::kSymlink;
    }
    out.push_back(std::move(e));
  }
  // Orders names by their bytes, so "B" sorts before "a".
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace qv::vfs

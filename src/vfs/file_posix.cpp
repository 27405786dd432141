#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

#include "vfs/file.h"

namespace qv::vfs {

const Error ErrFileClosed = NewError("file already closed");

namespace {

FileInfo InfoFromStat(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.Kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.Kind = FileKind::kDir;
  } else if (S_ISLNK(st.st_mode)) {
    info.Kind = FileKind::kSymlink;
  }
  info.Size = st.st_size;
  info.ModTime = Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.Perm = st.st_mode & 07777;
  return info;
}

// Reads and writes are cut to what one system call takes.
constexpr size_t kMaxChunk = size_t{1} << 30;

class PosixFile final : public File {
 public:
  PosixFile(std::string name, int fd) : File(std::move(name)), fd_(fd) {}
  ~PosixFile() override { Close(); }

  IoResult Read(std::span<std::byte> p) override {
    IoResult r = ReadAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    if (r.n > 0 && r.err == io::ErrEOF) r.err = {};
    return r;
  }

  IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    const int fd = fd_.load();
    if (fd < 0) return {0, ErrFileClosed};
    if (off < 0) return {0, NewSysError("read", Name(), EINVAL)};
    size_t done = 0;
    while (done < p.size()) {
      const size_t want = std::min(p.size() - done, kMaxChunk);
      const ssize_t n = ::pread(fd, p.data() + done, want, off + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, NewSysError("read", Name(), errno)};
      }
      if (n == 0) return {done, io::ErrEOF};
      done += static_cast<size_t>(n);
    }
    return {done, {}};
  }

  IoResult Write(std::span<const std::byte> p) override {
    IoResult r = WriteAt(p, pos_);
    pos_ += static_cast<int64_t>(r.n);
    return r;
  }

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
      done += static_cast<size_t>(n);
    }
    return {done, {}};
  }

  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    if (fd_.load() < 0) return ErrFileClosed;
    int64_t from = 0;
    if (whence == io::Whence::kCurrent) {
      from = pos_;
    } else if (whence == io::Whence::kEnd) {
      auto info = Stat();
      if (!info.ok()) return info.error();
      from = info->Size;
    }
    int64_t target;
    if (__builtin_add_overflow(from, offset, &target) || target < 0) return NewSysError("seek", Name(), EINVAL);
    pos_ = target;
    return pos_;
  }

  Result<FileInfo> Stat() override {
    const int fd = fd_.load();
    if (fd < 0) return ErrFileClosed;
    struct stat st;
    if (::fstat(fd, &st) != 0) return NewSysError("stat", Name(), errno);
    return InfoFromStat(st);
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

  Error Close() override {
    const int fd = fd_.exchange(-1);
    if (fd < 0) return {};
    if (::close(fd) != 0 && errno != EINTR) return NewSysError("close", Name(), errno);
    return {};
  }

 private:
  std::atomic<int> fd_;
  int64_t pos_ = 0;
};

}  // namespace

Result<FilePtr> OpenFile(std::string_view path, OpenMode mode) {
  const std::string p(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::kCreateTrunc: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(p.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NewSysError("open", p, errno);
  return FilePtr(std::make_unique<PosixFile>(p, fd));
}

Result<FileInfo> Stat(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return NewSysError("stat", p, errno);
  return InfoFromStat(st);
}

Result<FileInfo> Lstat(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return NewSysError("lstat", p, errno);
  return InfoFromStat(st);
}

}  // namespace qv::vfs

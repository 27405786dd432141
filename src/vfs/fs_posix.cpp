#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>

#include "base/random.h"
#include "vfs/fs.h"
#include "vfs/meta.h"
#include "vfs/path.h"

namespace qv::vfs {

namespace {

bool HasNul(const std::string& p) { return p.find('\0') != std::string::npos; }

#ifdef __linux__
// File systems that fill what a file skips with zeros on the disk: the FAT
// family, exFAT and HFS. Every other Linux file system a user extracts to
// keeps holes (ext4, XFS, Btrfs, tmpfs, NTFS through ntfs3, network mounts
// that pass them on).
bool FillsHoles(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x4d44:      // MSDOS_SUPER_MAGIC (vfat, msdos)
    case 0x2011BAB0:  // EXFAT_SUPER_MAGIC
    case 0x482b:      // HFSPLUS_SUPER_MAGIC
    case 0x4244:      // HFS_SUPER_MAGIC
      return true;
    default:
      return false;
  }
}
#endif

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

timespec TimeSpec(const Time& t, uint64_t ticks) {
  // Only set times that the platform's file time can hold, so both sides
  // leave the same times alone; within that range the full nanoseconds go.
  if (ticks == 0) return {0, UTIME_OMIT};
  return {static_cast<time_t>(t.Unix()), static_cast<long>(t.Nanosecond())};
}

// The basic-information rules on POSIX: access and modification times (a
// creation time cannot be set here), and the read-only flag as write bits.
// Both halves are attempted; the first failure is returned.
template <class SetTimes, class GetMode, class SetMode>
Error ApplyBasic(const Meta& m, SetTimes set_times, GetMode get_mode, SetMode set_mode) {
  const BasicInfo bi = basicInfoOf(m);
  if (bi.Empty()) return {};
  Error first;
  if (bi.LastAccessTime != 0 || bi.LastWriteTime != 0) {
    const timespec ts[2] = {TimeSpec(m.AccessTime, bi.LastAccessTime), TimeSpec(m.ModTime, bi.LastWriteTime)};
    first = set_times(ts);
  }
  if (bi.FileAttributes != 0) {
    auto mode = get_mode();
    if (!mode.ok()) return first ? first : mode.error();
    const mode_t cur = static_cast<mode_t>(*mode);
    const mode_t want = (bi.FileAttributes & kAttrReadOnly) ? (cur & ~kWriteBits) : (cur | S_IWUSR);
    if (want != cur) {
      Error err = set_mode(want);
      if (!first) first = err;
    }
  }
  return first;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.Device = static_cast<uint64_t>(st.st_dev);
  id.Index = static_cast<uint64_t>(st.st_ino);
  id.Size = static_cast<int64_t>(st.st_size);
  id.ModTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ChangeTimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// The flock held through its own descriptor; closing it releases the lock.
class PosixLock final : public FileLock {
 public:
  PosixLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixLock() override { ::close(fd_); }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

  Result<FileIdentity> Identity() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return NewSysError("stat", path_, errno);
    return IdentityOf(st);
  }

 private:
  int fd_;
  std::string path_;
};

// The rwx bits (as in a mode's owner triple) the process may use of the
// file at `path`, as the system decides for it: its permissions and ACL,
// with the effective IDs.
uint32_t AccessHad(const std::string& path) {
  uint32_t had = 0;
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) had |= 04;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) had |= 02;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) had |= 01;
  return had;
}

// The process's umask. Linux tells it without changing it; elsewhere it is
// read by setting it, once, under a lock (a file another thread creates at
// that moment would get the stand-in mask, which is the stricter one).
mode_t ProcessUmask() {
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("Umask:")) continue;
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
      } catch (const std::exception&) {
        break;
      }
    }
  }
  static std::mutex mu;
  std::lock_guard lock(mu);
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

// An extended attribute's value, or the error of reading it; ENODATA when
// it went meanwhile.
Result<std::string> ReadAttribute(const std::string& path, const char* name) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return NewSysError("getxattr", path, errno);
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) return NewSysError("getxattr", path, errno);  // grew meanwhile: ask again
  }
  return NewSysError("getxattr", path, ERANGE);
}

// The refusals of a file system or of the process's rights, which leave an
// attribute behind without failing the write.
bool CannotKeep(int code) {
  return code == ENOTSUP || code == EOPNOTSUPP || code == EPERM || code == EACCES || code == ENOSPC ||
         code == EDQUOT || code == E2BIG || code == ERANGE || code == EINVAL;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives fd every extended attribute of the file at `from`, and removes an
// access ACL fd has that `from` lacks (one inherited from a folder's
// default ACL). What cannot be set is noted in loss.
Error CopyAttributes(const std::string& from, int fd, const std::string& name, AccessLoss& loss) {
  std::string names;
  for (int tries = 0;; ++tries) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP || errno == EOPNOTSUPP) break;  // none to copy
      return NewSysError("listxattr", from, errno);
    }
    names.assign(static_cast<size_t>(size), '\0');
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE || tries >= 8) return NewSysError("listxattr", from, errno);
  }
  bool has_acl = false;
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    const std::string attr = names.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (attr.empty()) continue;
    const bool acl = attr == kAccessAcl;
    has_acl = has_acl || acl;
    auto value = ReadAttribute(from, attr.c_str());
    if (!value.ok()) {
      const SysError* se = As<SysError>(value.error());
      if (se != nullptr && se->Code() == ENODATA) continue;
      if (se != nullptr && CannotKeep(se->Code())) {
        (acl ? loss.Acl : loss.Attrs) = true;
        continue;
      }
      return value.error();
    }
    if (::fsetxattr(fd, attr.c_str(), value->data(), value->size(), 0) != 0) {
      if (!CannotKeep(errno)) return NewSysError("setxattr", name, errno);
      (acl ? loss.Acl : loss.Attrs) = true;
    }
  }
  if (!has_acl && ::fremovexattr(fd, kAccessAcl) != 0) {
    const int code = errno;
    if (code == ENODATA || code == ENOTSUP || code == EOPNOTSUPP) return {};
    if (!CannotKeep(code)) return NewSysError("removexattr", name, code);
    // An inherited ACL that stays: the group bits, its mask, go instead.
    loss.Acl = true;
  }
  return {};
}

class PosixFS final : public FileSystem {
 public:
  Result<FilePtr> Open(const std::string& path, OpenMode mode, uint32_t perm) override {
    return OpenFile(path, mode, perm);
  }
  Result<FileInfo> Stat(const std::string& path) override { return vfs::Stat(path); }
  Result<FileInfo> Lstat(const std::string& path) override { return vfs::Lstat(path); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override { return vfs::ReadDir(path); }

  Error Mkdir(const std::string& path) override {
    if (HasNul(path)) return NewSysError("mkdir", path, EINVAL);
    if (::mkdir(path.c_str(), 0777) != 0) return NewSysError("mkdir", path, errno);
    return {};
  }

  Error Remove(const std::string& path) override {
    if (HasNul(path)) return NewSysError("remove", path, EINVAL);
    if (::unlink(path.c_str()) != 0) return NewSysError("remove", path, errno);
    return {};
  }

  Error RemoveDir(const std::string& path) override {
    if (HasNul(path)) return NewSysError("remove", path, EINVAL);
    if (::rmdir(path.c_str()) != 0) return NewSysError("remove", path, errno);
    return {};
  }

  Error RemoveDirBelow(const std::string& root, std::span<const std::string> names) override {
    // rmdir never follows the last name of its path.
    if (names.empty()) return RemoveDir(root);
    if (HasNul(root)) return NewSysError("remove", root, EINVAL);
    for (const std::string& name : names) {
      if (HasNul(name) || !IsSingleName(name)) return NewSysError("remove", root, EINVAL);
    }
    // Each folder is opened through the one above it and never through a
    // link, so a folder swapped for a link at any moment stops the walk.
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(root.c_str(), kFolderFlags);
    if (fd < 0) return NewSysError("remove", root, errno);
    std::string at = root;
    for (size_t level = 0; level + 1 < names.size(); ++level) {
      at += '/';
      at += names[level];
      const int next = ::openat(fd, names[level].c_str(), kFolderFlags);
      const int code = errno;
      ::close(fd);
      if (next < 0) return NewSysError("remove", at, code);
      fd = next;
    }
    at += '/';
    at += names.back();
    const int rc = ::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
    const int code = errno;
    ::close(fd);
    if (rc != 0) return NewSysError("remove", at, code);
    return {};
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return NewSysError("rename", from, EINVAL);
    if (::rename(from.c_str(), to.c_str()) != 0) return NewSysError("rename", from + " " + to, errno);
    return {};
  }

  Error RenameNoReplace(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return NewSysError("rename", from, EINVAL);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int code = errno;
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return NewSysError("rename", from + " " + to, code);
    // The file system refuses the flag. A hard link is made only where no
    // name exists, so link and unlink give the same guarantee.
    if (::link(from.c_str(), to.c_str()) != 0) return NewSysError("rename", from + " " + to, errno);
    if (::unlink(from.c_str()) != 0) {
      const int unlink_code = errno;
      (void)::unlink(to.c_str());
      return NewSysError("rename", from + " " + to, unlink_code);
    }
    return {};
  }

  Result<uint32_t> Attributes(const std::string& path) override {
    if (HasNul(path)) return NewSysError("stat", path, EINVAL);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return NewSysError("stat", path, errno);
    uint32_t attrs = 0;
    if ((st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
    if (S_ISDIR(st.st_mode)) attrs |= kAttrDirectory;
    return attrs;
  }

  Error SetAttributes(const std::string& path, uint32_t attrs) override {
    if (HasNul(path)) return NewSysError("chmod", path, EINVAL);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return NewSysError("chmod", path, errno);
    const mode_t cur = st.st_mode & 07777;
    const mode_t want = (attrs & kAttrReadOnly) ? (cur & ~kWriteBits) : (cur | S_IWUSR);
    if (want != cur && ::chmod(path.c_str(), want) != 0) return NewSysError("chmod", path, errno);
    return {};
  }

  Error SetFileMeta(File& f, const Meta& m) override {
    if (m.IsZero()) return {};
    const intptr_t handle = f.Fd();
    if (handle < 0) return ErrFileClosed;
    const int fd = static_cast<int>(handle);
    const std::string& name = f.Name();
    return ApplyBasic(
        m,
        [&](const timespec* ts) -> Error {
          if (::futimens(fd, ts) != 0) return NewSysError("futimens", name, errno);
          return {};
        },
        [&]() -> Result<uint32_t> {
          struct stat st;
          if (::fstat(fd, &st) != 0) return NewSysError("stat", name, errno);
          return static_cast<uint32_t>(st.st_mode & 07777);
        },
        [&](mode_t mode) -> Error {
          if (::fchmod(fd, mode) != 0) return NewSysError("chmod", name, errno);
          return {};
        });
  }

  Error SetPathMeta(const std::string& path, const Meta& m) override {
    if (m.IsZero()) return {};
    if (HasNul(path)) return NewSysError("utimes", path, EINVAL);
    return ApplyBasic(
        m,
        [&](const timespec* ts) -> Error {
          if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return NewSysError("utimes", path, errno);
          return {};
        },
        [&]() -> Result<uint32_t> {
          struct stat st;
          if (::stat(path.c_str(), &st) != 0) return NewSysError("stat", path, errno);
          return static_cast<uint32_t>(st.st_mode & 07777);
        },
        [&](mode_t mode) -> Error {
          if (::chmod(path.c_str(), mode) != 0) return NewSysError("chmod", path, errno);
          return {};
        });
  }

  Result<int64_t> DiskFree(const std::string& dir) override {
    if (HasNul(dir)) return NewSysError("statfs", dir, EINVAL);
    struct statvfs sv;
    if (::statvfs(dir.c_str(), &sv) != 0) return NewSysError("statfs", dir, errno);
    uint64_t bytes;
    if (__builtin_mul_overflow(static_cast<uint64_t>(sv.f_bavail), static_cast<uint64_t>(sv.f_frsize), &bytes) ||
        bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(bytes);
  }

  Error Random(std::span<std::byte> out) override { return RandomBytes(out); }

  bool KeepsHoles(const std::string& dir) override {
#ifdef __linux__
    if (HasNul(dir)) return false;
    struct statfs sf;
    return ::statfs(dir.c_str(), &sf) == 0 && !FillsHoles(static_cast<long>(sf.f_type));
#else
    return !HasNul(dir);
#endif
  }

  Result<AccessLoss> CopyAccess(const std::string& from, File& to) override {
    if (HasNul(from)) return NewSysError("stat", from, EINVAL);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return NewSysError("stat", from, errno);
    const intptr_t handle = to.Fd();
    if (handle < 0) return ErrFileClosed;
    const int fd = static_cast<int>(handle);
    AccessLoss loss;
    // The owner before the rest: a change of owner clears the set-id bits
    // and file capabilities. Only a privileged process may give a file
    // away; any process may give it a group it belongs to.
    mode_t mode = st.st_mode & 07777;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      if (errno != EPERM && errno != EINVAL) return NewSysError("chown", to.Name(), errno);
      mode &= 0777;  // set-id bits belong with the owner and group that were not given
      if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL) return NewSysError("chown", to.Name(), errno);
      }
    }
    struct stat now;
    if (::fstat(fd, &now) != 0) return NewSysError("stat", to.Name(), errno);
    loss.Owner = now.st_uid != st.st_uid;
    loss.Group = now.st_gid != st.st_gid;
    if (Error err = CopyAttributes(from, fd, to.Name(), loss)) return err;
    if (loss.Owner) {
      const mode_t kept = mode;
      mode = static_cast<mode_t>(ModeWithoutGain(mode, AccessHad(from)));
      loss.Narrowed = mode != kept;
    }
    // What that group, or the ACL's entries, were allowed must not pass to
    // the group the file has now, nor to everyone the group bits name.
    if (loss.Group || loss.Acl) mode &= ~static_cast<mode_t>(070);
    // Last, so that the bits are the old file's whatever setting the ACL
    // made of them.
    if (::fchmod(fd, mode) != 0) return NewSysError("chmod", to.Name(), errno);
    return loss;
  }

  Error SetNewFileAccess(File& f, uint32_t perm) override {
    const intptr_t handle = f.Fd();
    if (handle < 0) return ErrFileClosed;
    const mode_t mode = static_cast<mode_t>(perm & 07777) & ~ProcessUmask();
    if (::fchmod(static_cast<int>(handle), mode) != 0) return NewSysError("chmod", f.Name(), errno);
    return {};
  }

  Result<bool> MayWrite(const std::string& path) override {
    if (HasNul(path)) return NewSysError("access", path, EINVAL);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
    const int code = errno;
    if (code == EACCES || code == EPERM || code == EROFS || code == ETXTBSY) return false;
    return NewSysError("access", path, code);
  }

  Result<ReplaceBlock> MayReplace(const std::string& path) override {
    if (HasNul(path)) return NewSysError("access", path, EINVAL);
    // Creating the new file beside the old one and renaming it over it
    // needs the folder writable and searchable.
    const std::string dir = Dir(path);
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      const int code = errno;
      if (code == EACCES || code == EPERM || code == EROFS) return ReplaceBlock::kFolderUnwritable;
      return NewSysError("access", dir, code);
    }
    // In a sticky folder only the file's owner, the folder's owner or a
    // privileged process (taken as root here) may rename over the file.
    struct stat folder;
    if (::stat(dir.c_str(), &folder) != 0) return NewSysError("stat", dir, errno);
    if ((folder.st_mode & S_ISVTX) == 0) return ReplaceBlock::kNone;
    struct stat file;
    if (::stat(path.c_str(), &file) != 0) return NewSysError("stat", path, errno);
    const uid_t me = ::geteuid();
    if (me == 0 || file.st_uid == me || folder.st_uid == me) return ReplaceBlock::kNone;
    return ReplaceBlock::kStickyFolder;
  }

  Result<FileIdentity> Identity(const std::string& path) override {
    if (HasNul(path)) return NewSysError("stat", path, EINVAL);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return NewSysError("stat", path, errno);
    return IdentityOf(st);
  }

  Result<FileLockPtr> TryLock(const std::string& path) override {
    if (HasNul(path)) return NewSysError("open", path, EINVAL);
    // Opened for writing, though nothing is written through it: where flock
    // is emulated with record locks (NFS), an exclusive lock needs a
    // descriptor open for writing and fails with EBADF on any other. The
    // caller has made sure it may write the file. O_NONBLOCK: a FIFO in the
    // archive's place must not hold the open up.
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return NewSysError("open", path, errno);
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int code = errno;
      if (code == EWOULDBLOCK) {
        ::close(fd);
        return Errorf("%w: %s", ErrLocked, path);
      }
      // A file system without locks (some network mounts): the identity
      // check before the commit is then the only guard.
      if (code != ENOLCK && code != EOPNOTSUPP && code != EINVAL) {
        ::close(fd);
        return NewSysError("flock", path, code);
      }
    }
    return FileLockPtr(std::make_unique<PosixLock>(fd, path));
  }

  Result<std::string> Abs(const std::string& path) override {
    if (IsAbs(path)) return Clean(path);
    auto wd = Getwd();
    if (!wd.ok()) return wd.error();
    return JoinPath(*wd, path);
  }

  Result<std::string> Realpath(const std::string& path) override {
    if (HasNul(path)) return NewSysError("realpath", path, EINVAL);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return NewSysError("realpath", path, errno);
    std::string out(resolved);
    std::free(resolved);
    return out;
  }

  Result<std::string> Getwd() override {
    std::string buf(PATH_MAX, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE || buf.size() > (1u << 20)) return NewSysError("getwd", "", errno);
      buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
  }

  std::string TempDir() override {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }

  // PATH_MAX counts the terminating NUL.
  PathLimits Limits() override { return {.Path = PATH_MAX - 1, .Name = NAME_MAX, .Utf16 = false}; }
};

}  // namespace

FileSystem& Default() {
  static PosixFS fs;
  return fs;
}

}  // namespace qv::vfs

#include <windows.h>
// aclapi.h needs the types of windows.h.
#include <aclapi.h>

#include <limits>
#include <string>
#include <vector>

#include "base/random.h"
#include "base/scope.h"
#include "vfs/fs.h"
#include "vfs/meta.h"
#include "vfs/path.h"
#include "vfs/safejoin.h"
#include "vfs/security_win32.h"
#include "vfs/syscall_win32.h"
#include "vfs/win_rules.h"

namespace qv::vfs {

namespace {

using win::HasNul;
using win::LastError;

// One SetFileInformationByHandle call with FILE_BASIC_INFO; none at all when
// there is nothing to set. A 0 time or 0 attributes leave that part alone.
Error SetBasicInfo(HANDLE h, const Meta& m, const std::string& name) {
  const BasicInfo bi = basicInfoOf(m);
  if (bi.Empty()) return {};
  FILE_BASIC_INFO info{};
  info.CreationTime.QuadPart = static_cast<LONGLONG>(bi.CreationTime);
  info.LastAccessTime.QuadPart = static_cast<LONGLONG>(bi.LastAccessTime);
  info.LastWriteTime.QuadPart = static_cast<LONGLONG>(bi.LastWriteTime);
  info.ChangeTime.QuadPart = 0;
  info.FileAttributes = bi.FileAttributes;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) return LastError("setmeta", name);
  return {};
}

std::string FromWideBuffer(const std::wstring& buf, DWORD n) { return win::FromSys(std::wstring_view(buf.data(), n)); }

// The last byte a file offset can name: locking it locks no data anyone
// reads or writes.
constexpr LARGE_INTEGER kLockByte = {.QuadPart = 0x7FFFFFFFFFFFFFFE};

Result<FileIdentity> IdentityOfHandle(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return LastError("stat", path);
  FileIdentity id;
  id.Device = info.dwVolumeSerialNumber;
  id.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  id.ModTimeNs = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                      info.ftLastWriteTime.dwLowDateTime);
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) id.ChangeTimeNs = basic.ChangeTime.QuadPart;
  return id;
}

// The byte-range lock of TryLock, released with its handle. Windows
// refuses to replace a file that is open, so the lock goes before the move.
class WinLock final : public FileLock {
 public:
  WinLock(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinLock() override { CloseHandle(h_); }
  WinLock(const WinLock&) = delete;
  WinLock& operator=(const WinLock&) = delete;

  Result<FileIdentity> Identity() override { return IdentityOfHandle(h_, path_); }
  bool HeldAcrossReplace() const override { return false; }

 private:
  HANDLE h_;
  std::string path_;
};

// Another program that has the replaced file (or the replacement) open for
// a moment, a second update of ours looking for its lock or a virus
// scanner, makes ReplaceFileW refuse with both files left as they were: a
// few tries, 20 to 160 ms apart, outlast such a look. One that keeps the
// file open without sharing its deletion still fails the update.
constexpr int kReplaceTries = 5;
constexpr DWORD kReplaceFirstPauseMs = 20;

bool ReplaceMayRetry(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_UNABLE_TO_REMOVE_REPLACED; }

class WinFS final : public FileSystem {
 public:
  Result<FilePtr> Open(const std::string& path, OpenMode mode, uint32_t perm) override {
    return OpenFile(path, mode, perm);
  }
  Result<FileInfo> Stat(const std::string& path) override { return vfs::Stat(path); }
  Result<FileInfo> Lstat(const std::string& path) override { return vfs::Lstat(path); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override { return vfs::ReadDir(path); }

  Result<std::string> ListedName(const std::string& path) override {
    // A search for the one name: the entry the folder holds, under its own
    // spelling. Wildcards (the DOS ones "<", ">" and '"' too) would find
    // another file.
    if (HasNul(path) || path.find_first_of("*?<>\"") != std::string::npos) {
      return NewSysError("find", path, ERROR_INVALID_NAME);
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(win::SysWide(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return LastError("find", path);
    FindClose(h);
    return win::FromSys(fd.cFileName);
  }

  Error Mkdir(const std::string& path) override {
    if (HasNul(path)) return NewSysError("mkdir", path, ERROR_INVALID_NAME);
    if (!CreateDirectoryW(win::SysWide(path, win::PathUse::kFolder).c_str(), nullptr)) return LastError("mkdir", path);
    return {};
  }

  Error Remove(const std::string& path) override {
    if (HasNul(path)) return NewSysError("remove", path, ERROR_INVALID_NAME);
    const std::wstring w = win::SysWide(path);
    if (DeleteFileW(w.c_str())) return {};
    const DWORD code = GetLastError();
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A link to a folder is removed as a folder.
      if (RemoveDirectoryW(w.c_str())) return {};
      return LastError("remove", path);
    }
    if (code != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) {
      return NewSysError("remove", path, static_cast<int>(code));
    }
    // A read-only file: clear the flag, and put it back when the delete
    // still fails, so a refused delete changes nothing.
    if (!SetFileAttributesW(w.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      return NewSysError("remove", path, static_cast<int>(code));
    }
    if (DeleteFileW(w.c_str())) return {};
    Error err = LastError("remove", path);
    SetFileAttributesW(w.c_str(), attrs);
    return err;
  }

  Error RemoveDir(const std::string& path) override {
    if (HasNul(path)) return NewSysError("remove", path, ERROR_INVALID_NAME);
    if (!RemoveDirectoryW(win::SysWide(path).c_str())) return LastError("remove", path);
    return {};
  }

  Error RemoveDirBelow(const std::string& root, std::span<const std::string> names) override {
    // Every folder on the way stays open, without delete sharing, until the
    // last one is gone: none of them can be renamed away and replaced by a
    // junction in between. Each is opened as itself, never through a reparse
    // point, and judged by its own record.
    std::vector<HANDLE> held;
    auto close_held = ScopeExit([&] {
      for (HANDLE h : held) CloseHandle(h);
    });
    std::string cur = root;
    for (size_t level = 0;; ++level) {
      if (HasNul(cur)) return NewSysError("remove", cur, ERROR_INVALID_NAME);
      const bool last = level == names.size();
      const DWORD access = last ? (DELETE | FILE_READ_ATTRIBUTES) : (FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
      const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (last ? FILE_SHARE_DELETE : 0);
      HANDLE h = CreateFileW(win::SysWide(cur).c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) return LastError("remove", cur);
      held.push_back(h);
      win::RawInfo raw;
      if (!win::RawOfHandle(h, raw)) return LastError("remove", cur);
      const FileInfo info = win::infoFromRaw(raw);
      if (info.IsSymlink()) return Errorf("%w: %q 가 심볼릭 링크다", ErrPathEscape, cur);
      if (!info.IsDir()) return Errorf("remove %s: %w", cur, ErrNotDir);
      if (last) break;
      if (!IsSingleName(names[level])) return NewSysError("remove", cur, ERROR_INVALID_NAME);
      if (!IsSeparator(cur.back(), kHostStyle)) cur.push_back('\\');
      cur += names[level];
    }
    // A folder that still holds anything refuses (ERROR_DIR_NOT_EMPTY).
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(held.back(), FileDispositionInfo, &dispose, sizeof dispose)) {
      return LastError("remove", cur);
    }
    return {};
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return NewSysError("rename", from, ERROR_INVALID_NAME);
    if (!MoveFileExW(win::SysWide(from).c_str(), win::SysWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return LastError("rename", from + " " + to);
    }
    return {};
  }

  Error RenameNoReplace(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return NewSysError("rename", from, ERROR_INVALID_NAME);
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move
    // with ERROR_ALREADY_EXISTS, which is ErrExist.
    if (!MoveFileExW(win::SysWide(from).c_str(), win::SysWide(to).c_str(), 0)) {
      return LastError("rename", from + " " + to);
    }
    return {};
  }

  Result<uint32_t> Attributes(const std::string& path) override {
    if (HasNul(path)) return NewSysError("getattr", path, ERROR_INVALID_NAME);
    const DWORD attrs = GetFileAttributesW(win::SysWide(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return LastError("getattr", path);
    return static_cast<uint32_t>(attrs);
  }

  Error SetAttributes(const std::string& path, uint32_t attrs) override {
    if (HasNul(path)) return NewSysError("setattr", path, ERROR_INVALID_NAME);
    // Bits that describe the kind of file cannot be set; no bit left is "normal".
    DWORD want = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                             FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_COMPRESSED |
                                             FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_SPARSE_FILE);
    if (want == 0) want = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(win::SysWide(path).c_str(), want)) return LastError("setattr", path);
    return {};
  }

  Error SetFileMeta(File& f, const Meta& m) override {
    if (m.IsZero()) return {};
    const intptr_t handle = f.Fd();
    if (handle == -1) return ErrFileClosed;
    return SetBasicInfo(reinterpret_cast<HANDLE>(handle), m, f.Name());
  }

  Error SetPathMeta(const std::string& path, const Meta& m) override {
    if (m.IsZero()) return {};
    if (HasNul(path)) return NewSysError("setmeta", path, ERROR_INVALID_NAME);
    // Backup semantics open folders too.
    HANDLE h = CreateFileW(win::SysWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("setmeta", path);
    Error err = SetBasicInfo(h, m, path);
    CloseHandle(h);
    return err;
  }

  Result<int64_t> DiskFree(const std::string& dir) override {
    if (HasNul(dir)) return NewSysError("GetDiskFreeSpaceEx", dir, ERROR_INVALID_NAME);
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(win::SysWide(dir).c_str(), &avail, &total, &free)) {
      return LastError("GetDiskFreeSpaceEx", dir);
    }
    if (avail.QuadPart > static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max())) {
      return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(avail.QuadPart);
  }

  Error Random(std::span<std::byte> out) override { return RandomBytes(out); }

  // The volume's own word: NTFS and ReFS say they take sparse files, FAT
  // and exFAT do not.
  bool KeepsHoles(const std::string& dir) override {
    if (HasNul(dir)) return false;
    std::vector<wchar_t> root(32768);
    if (!GetVolumePathNameW(win::SysWide(dir).c_str(), root.data(),
                            static_cast<DWORD>(root.size()))) {
      return false;
    }
    DWORD flags = 0;
    if (!GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
    return (flags & FILE_SUPPORTS_SPARSE_FILES) != 0;
  }

  Result<std::string> Abs(const std::string& path) override {
    if (path.empty() || HasNul(path)) return NewSysError("abs", path, ERROR_INVALID_NAME);
    // Pure string work, which takes paths of any length as they are.
    const std::wstring w = win::PlainWide(path);
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
      const DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
      if (n == 0) return LastError("abs", path);
      if (n < buf.size()) return Clean(FromWideBuffer(buf, n));
      buf.resize(n + 1);
    }
  }

  Result<std::string> Realpath(const std::string& path) override {
    if (HasNul(path)) return NewSysError("realpath", path, ERROR_INVALID_NAME);
    HANDLE h = CreateFileW(win::SysWide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("realpath", path);
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = 0;
    while (true) {
      n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0 || n < buf.size()) break;
      buf.resize(n + 1);
    }
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (n == 0) return NewSysError("realpath", path, static_cast<int>(code));
    std::string out = FromWideBuffer(buf, n);
    // The answer comes in the long-path form; callers add that themselves
    // where the length needs it.
    if (out.starts_with("\\\\?\\UNC\\")) {
      out = "\\\\" + out.substr(8);
    } else if (out.starts_with("\\\\?\\") && out.size() >= 6 && out[5] == ':') {
      out = out.substr(4);
    }
    return Clean(out);
  }

  Result<std::string> Getwd() override {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
      const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
      if (n == 0) return LastError("getwd", "");
      if (n < buf.size()) return FromWideBuffer(buf, n);
      buf.resize(n + 1);
    }
  }

  std::string TempDir() override {
    std::wstring buf(MAX_PATH + 1, L'\0');
    const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0 || n >= buf.size()) return "C:\\Windows\\Temp";
    std::string dir = FromWideBuffer(buf, n);
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
  }

  Result<AccessLoss> CopyAccess(const std::string& from, File& to) override {
    if (HasNul(from)) return NewSysError("getsecurity", from, ERROR_INVALID_NAME);
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetNamedSecurityInfoW(win::SysWide(from).c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, &group, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return NewSysError("getsecurity", from, static_cast<int>(rc));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(sd, &control, &revision)) control = 0;
    // A DACL that does not inherit from the folder stays so; one that does
    // takes the folder's inherited entries again, the same for a sibling.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring target = win::SysWide(to.Name());
    AccessLoss loss;
    rc = SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    if (rc == ERROR_SUCCESS) {
      // Giving a file away takes a privilege most processes lack: without
      // it the new file keeps the caller as its owner.
      if (SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS) {
        loss.Owner = true;
      }
      if (SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group, nullptr,
                                nullptr) != ERROR_SUCCESS) {
        loss.Group = true;
      }
    }
    LocalFree(sd);
    if (rc != ERROR_SUCCESS) return NewSysError("setsecurity", to.Name(), static_cast<int>(rc));
    return loss;
  }

  Error SetNewFileAccess(File& f, uint32_t perm) override {
    // A file meant to be private keeps the DACL it was created with; any
    // other takes what a new file in its folder gets.
    if (OwnerOnly(perm)) return {};
    return win::InheritFolderAccess(f.Name());
  }

  Error ReplaceKeeping(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return NewSysError("rename", from, ERROR_INVALID_NAME);
    const std::wstring replaced = win::SysWide(to);
    const std::wstring replacement = win::SysWide(from);
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0;; ++attempt) {
      // ReplaceFileW gives the new file the replaced one's security
      // descriptor, attributes and named streams (its Mark of the Web among
      // them); the ACL merge errors it may ignore leave the DACL CopyAccess
      // already gave. Qualified: windows.h names vfs::ReplaceFile after it.
      if (::ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
        return {};
      }
      code = GetLastError();
      if (!ReplaceMayRetry(code) || attempt + 1 >= kReplaceTries) break;
      Sleep(kReplaceFirstPauseMs << attempt);
    }
    // A volume that cannot replace this way (or a target that went
    // meanwhile) takes the plain move; the caller carries the mark itself.
    // Without a backup name, a replacement that could not be moved in has
    // already lost the file it replaced: the plain move finishes the job.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
        code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      return Rename(from, to);
    }
    return NewSysError("rename", from + " " + to, static_cast<int>(code));
  }

  Result<FileIdentity> Identity(const std::string& path) override {
    if (HasNul(path)) return NewSysError("stat", path, ERROR_INVALID_NAME);
    HANDLE h = CreateFileW(win::SysWide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("stat", path);
    auto id = IdentityOfHandle(h, path);
    CloseHandle(h);
    return id;
  }

  Result<FileLockPtr> TryLock(const std::string& path) override {
    if (HasNul(path)) return NewSysError("open", path, ERROR_INVALID_NAME);
    // Everyone may still read, write, rename and delete the file: the lock
    // is a byte beyond any file's end, which only other lockers meet.
    HANDLE h = CreateFileW(win::SysWide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("open", path);
    OVERLAPPED at{};
    at.Offset = kLockByte.LowPart;
    at.OffsetHigh = static_cast<DWORD>(kLockByte.HighPart);
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD code = GetLastError();
      CloseHandle(h);
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Errorf("%w: %s", ErrLocked, path);
      return NewSysError("lock", path, static_cast<int>(code));
    }
    return FileLockPtr(std::make_unique<WinLock>(h, path));
  }

  Result<std::string> ReadZone(const std::string& path) override { return ReadZoneID(path); }
  Error WriteZone(const std::string& path, std::string_view data) override { return WriteZoneID(path, data); }
  PathLimits Limits() override { return win::kPathLimits; }
};

}  // namespace

FileSystem& Default() {
  static WinFS fs;
  return fs;
}

}  // namespace qv::vfs

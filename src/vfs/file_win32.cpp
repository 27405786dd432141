#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "vfs/file.h"
#include "vfs/security_win32.h"
#include "vfs/syscall_win32.h"

namespace qv::vfs {

const Error ErrFileClosed = NewError("file already closed");

namespace {

using win::HasNul;
using win::LastError;

OVERLAPPED At(int64_t off) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(off) & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(off) >> 32);
  return ov;
}

uint64_t Ticks(FILETIME ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// The wide-character calls would stop at a NUL and act on another path.
// One call moves at most this much; larger spans are looped.
constexpr DWORD kMaxChunk = DWORD{1} << 30;

// Every read and write names its offset, so the handle's own file pointer is
// never relied on; the object keeps the sequential position itself.
class WinFile final : public File {
 public:
  WinFile(std::string name, HANDLE h) : File(std::move(name)), h_(h) {}
  ~WinFile() override { Close(); }

  IoResult ReadAt(std::span<std::byte> p, int64_t off) override {
    HANDLE h = h_.load();
    if (h == INVALID_HANDLE_VALUE) return {0, ErrFileClosed};
    if (off < 0) return {0, NewSysError("read", Name(), ERROR_NEGATIVE_SEEK)};
    size_t done = 0;
    while (done < p.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(p.size() - done, kMaxChunk));
      OVERLAPPED ov = At(off + static_cast<int64_t>(done));
      DWORD got = 0;
      if (!ReadFile(h, p.data() + done, want, &got, &ov)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return {done, io::ErrEOF};
        return {done, NewSysError("read", Name(), static_cast<int>(code))};
      }
      if (got == 0) return {done, io::ErrEOF};
      done += got;
    }
    return {done, {}};
  }

  IoResult WriteAt(std::span<const std::byte> p, int64_t off) override {
    HANDLE h = h_.load();
    if (h == INVALID_HANDLE_VALUE) return {0, ErrFileClosed};
    if (off < 0) return {0, NewSysError("write", Name(), ERROR_NEGATIVE_SEEK)};
    size_t done = 0;
    while (done < p.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(p.size() - done, kMaxChunk));
      OVERLAPPED ov = At(off + static_cast<int64_t>(done));
      DWORD put = 0;
      if (!WriteFile(h, p.data() + done, want, &put, &ov)) return {done, LastError("write", Name())};
      if (put == 0) return {done, io::ErrShortWrite};
      done += put;
    }
    return {done, {}};
  }

  Result<FileInfo> Stat() override {
    HANDLE h = h_.load();
    if (h == INVALID_HANDLE_VALUE) return ErrFileClosed;
    win::RawInfo raw;
    if (!win::RawOfHandle(h, raw)) return LastError("stat", Name());
    return win::infoFromRaw(raw);
  }

  Error Sync() override {
    HANDLE h = h_.load();
    if (h == INVALID_HANDLE_VALUE) return ErrFileClosed;
    if (!FlushFileBuffers(h)) return LastError("sync", Name());
    return {};
  }

  Error Truncate(int64_t size) override {
    HANDLE h = h_.load();
    if (h == INVALID_HANDLE_VALUE) return ErrFileClosed;
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) return LastError("truncate", Name());
    return {};
  }

  Error SetSparse() override {
    HANDLE h = h_.load();
    if (h == INVALID_HANDLE_VALUE) return ErrFileClosed;
    DWORD got = 0;
    if (!DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr)) {
      return LastError("sparse", Name());
    }
    return {};
  }

  intptr_t Fd() const override { return reinterpret_cast<intptr_t>(h_.load()); }

  Error Close() override {
    HANDLE h = h_.exchange(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return {};
    if (!CloseHandle(h)) return LastError("close", Name());
    return {};
  }

 private:
  std::atomic<HANDLE> h_;
};

Result<FileInfo> StatPath(std::string_view path, bool follow) {
  const std::string p(path);
  if (HasNul(p)) return NewSysError(follow ? "stat" : "lstat", p, ERROR_INVALID_NAME);
  const std::wstring w = win::SysWide(p);
  // Opening with backup semantics also opens folders; without the
  // reparse-point flag the final link is followed.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError(follow ? "stat" : "lstat", p);
  win::RawInfo raw;
  const bool ok = win::RawOfHandle(h, raw);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return NewSysError(follow ? "stat" : "lstat", p, static_cast<int>(code));
  // Followed, the handle is the file at the end of any link.
  if (follow) raw.Attributes &= ~static_cast<uint32_t>(FILE_ATTRIBUTE_REPARSE_POINT);
  return win::infoFromRaw(raw);
}

}  // namespace

Result<FilePtr> OpenFile(std::string_view path, OpenMode mode) { return OpenFile(path, mode, 0666); }

Result<FilePtr> OpenFile(std::string_view path, OpenMode mode, uint32_t perm) {
  const std::string p(path);
  if (HasNul(p)) return NewSysError("open", p, ERROR_INVALID_NAME);
  const std::wstring w = win::SysWide(p);
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::kRead: break;
    case OpenMode::kReadWrite: access |= GENERIC_WRITE; break;
    case OpenMode::kCreateNew:
      access |= GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
    case OpenMode::kCreateTrunc:
      access |= GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  // Sharing delete lets a reader keep a file open while another step renames
  // or removes it, as POSIX allows: a reader of an archive never stops the
  // update that replaces it.
  // Backup semantics let a folder open for reading, so callers can tell a
  // folder from an unreadable file by its status, as on POSIX.
  // A created file without the owner's write bit is read-only, as POSIX
  // permissions would make it.
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (mode == OpenMode::kRead) flags = FILE_FLAG_BACKUP_SEMANTICS;
  const bool creates = mode == OpenMode::kCreateNew || mode == OpenMode::kCreateTrunc;
  if (creates && (perm & 0200) == 0) flags = FILE_ATTRIBUTE_READONLY;
  // Owner-only bits make the file private from its first byte: the
  // folder's inherited access would let others open it while it is written
  // and keep their handle past any later change.
  std::unique_ptr<win::PrivateSecurity> private_access;
  if (creates && OwnerOnly(perm)) {
    auto sec = win::PrivateSecurity::ForCurrentUser();
    if (!sec.ok()) return Errorf("open %s: %w", p, sec.error());
    private_access = std::move(*sec);
  }
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         private_access ? private_access->Attributes() : nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open", p);
  return FilePtr(std::make_unique<WinFile>(p, h));
}

Result<FileInfo> Stat(std::string_view path) { return StatPath(path, true); }
Result<FileInfo> Lstat(std::string_view path) { return StatPath(path, false); }

Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  const std::string p(path);
  if (HasNul(p)) return NewSysError("open", p, ERROR_INVALID_NAME);
  std::string pattern = p;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(win::SysWide(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> out;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // No match at all (a drive root holds no "." entry): empty, when the
    // folder itself is there.
    if (code == ERROR_FILE_NOT_FOUND) {
      const DWORD attrs = GetFileAttributesW(win::SysWide(p).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return out;
    }
    return NewSysError("open", p, static_cast<int>(code));
  }
  DWORD code = ERROR_SUCCESS;
  while (true) {
    std::string name = win::FromSys(fd.cFileName);
    if (name != "." && name != "..") {
      DirEntry e;
      e.Name = std::move(name);
      win::RawInfo raw;
      raw.Attributes = fd.dwFileAttributes;
      // A listing gives the reparse tag in dwReserved0.
      raw.ReparseTag = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
      raw.Size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      raw.CreationTime = Ticks(fd.ftCreationTime);
      raw.LastAccessTime = Ticks(fd.ftLastAccessTime);
      raw.LastWriteTime = Ticks(fd.ftLastWriteTime);
      e.Info = win::infoFromRaw(raw);
      out.push_back(std::move(e));
    }
    if (!FindNextFileW(h, &fd)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return NewSysError("readdirent", p, static_cast<int>(code));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace qv::vfs

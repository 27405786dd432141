#include "vfs/syscall_win32.h"

namespace qv::vfs::win {

namespace {

std::wstring ToWchar(const std::u16string& u) { return std::wstring(u.begin(), u.end()); }

uint64_t Ticks(FILETIME ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

}  // namespace

std::wstring SysWide(const std::string& path, PathUse use) {
  if (!needsAbsolute(path, use)) return ToWchar(wideOf(sysPath(path, use)));
  // A long relative path: the prefixed form must be absolute. Making it so
  // is string work that takes paths of any length.
  const std::wstring rel = PlainWide(path);
  const DWORD need = GetFullPathNameW(rel.c_str(), 0, nullptr, nullptr);
  if (need == 0) return rel;
  std::wstring buf(need, L'\0');
  const DWORD n = GetFullPathNameW(rel.c_str(), need, buf.data(), nullptr);
  if (n == 0 || n >= need) return rel;
  return ToWchar(wideOf(sysPath(FromSys(std::wstring_view(buf.data(), n)), use)));
}

std::wstring PlainWide(const std::string& path) { return ToWchar(wideOf(path)); }

std::string FromSys(std::wstring_view wide) {
  return nameOf(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

bool RawOfHandle(HANDLE h, RawInfo& raw) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h, &fi)) return false;
  raw.Attributes = fi.dwFileAttributes;
  raw.Size = (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  raw.CreationTime = Ticks(fi.ftCreationTime);
  raw.LastAccessTime = Ticks(fi.ftLastAccessTime);
  raw.LastWriteTime = Ticks(fi.ftLastWriteTime);
  raw.HasId = true;
  raw.VolumeSerial = fi.dwVolumeSerialNumber;
  raw.FileIndex = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  raw.ReparseTag = 0;
  if (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // A tag that cannot be read counts as a link: refusing to go through a
    // placeholder is the safe side of not knowing.
    raw.ReparseTag = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ? tag.ReparseTag
                                                                                             : kTagSymlink;
  }
  return true;
}

}  // namespace qv::vfs::win

/*
 * On Windows, GetVolumePathNameW gives the volume root, and a storage property query on the
 * volume's device handle gives the seek penalty. Any failure leaves Known false, with Root set
 * when it was found.
 */
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "vfs/fs.h"
#include "vfs/syscall_win32.h"
#include "vfs/volume.h"

namespace qv::vfs {

namespace {

// "C:\", a mount folder, or "\\server\share\"; empty when it cannot be found.
std::string VolumeRoot(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  auto abs = Default().Abs(path);
  if (!abs.ok()) return {};
  wchar_t buf[MAX_PATH + 1] = {};
  if (GetVolumePathNameW(win::SysWide(*abs).c_str(), buf, MAX_PATH + 1)) return win::FromSys(buf);
  // When GetVolumePathNameW fails, a drive-letter path still yields its drive root, such as "C:\".
  if (abs->size() >= 2 && (*abs)[1] == ':') return abs->substr(0, 2) + "\\";
  return {};
}

}  // namespace

Volume VolumeOf(const std::string& path) {
  Volume v;
  v.Root = VolumeRoot(path);
  // Shares and volume GUID paths cannot be asked about their device.
  if (v.Root.empty() || v.Root.starts_with("\\\\")) return v;
  // "C:\" becomes "\\.\C:", the volume device itself rather than its root folder, which is why the
  // final backslash is dropped.
  std::string device = "\\\\.\\" + v.Root;
  if (device.back() == '\\') device.pop_back();
  // Access 0 opens the handle for the query alone, without read or write rights.
  HANDLE h = CreateFileW(win::SysWide(device).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return v;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR desc{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &desc, sizeof desc,
                                  &returned, nullptr);
  CloseHandle(h);
  // Known is set only when the call filled in some bytes of the descriptor.
  if (ok && returned > 0) {
    v.Known = true;
    v.SeekPenalty = desc.IncursSeekPenalty != 0;
  }
  return v;
}

}  // namespace qv::vfs

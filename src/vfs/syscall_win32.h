// What every Win32 call of the seam passes through: a path becomes the wide
// string for the call (long form applied for its use, names without loss),
// and a wide answer becomes a path again. Only *_win32.cpp files include it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "vfs/win_rules.h"

namespace qv::vfs::win {

std::wstring SysWide(const std::string& path, PathUse use = PathUse::kFile);
std::string FromSys(std::wstring_view wide);
// The same conversion without the long form, for calls that only work on
// the string (GetFullPathNameW).
std::wstring PlainWide(const std::string& path);

// The record of an open handle; the reparse tag is read when the attributes
// say there is one. Fails only when the basic information cannot be read.
bool RawOfHandle(HANDLE h, RawInfo& raw);

// Paths holding a NUL are refused before any call: the wide string would be
// cut short there and name another file.
inline bool HasNul(const std::string& p) { return p.find('\0') != std::string::npos; }

// The calling thread's last Win32 error as a SysError for op on path.
inline Error LastError(const char* op, const std::string& path) {
  return NewSysError(op, path, static_cast<int>(GetLastError()));
}

}  // namespace qv::vfs::win

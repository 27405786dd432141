// What every Win32 call of the seam passes through: a path becomes the wide
// string for the call (long form applied for its use, names without loss),
// and a wide answer becomes a path again. Only *_win32.cpp files include it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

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

}  // namespace qv::vfs::win

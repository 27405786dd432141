/*
 * Turns a Windows error code into a SysError. Common codes are sorted into the same coarse kinds
 * as the errno version, and the text is the system's message for the code, converted from UTF-16.
 */
#include <windows.h>

#include "base/error.h"
#include "base/utf.h"

namespace qv {

Error NewSysError(std::string op, std::string path, int code) {
  SysError::Kind kind = SysError::Kind::kOther;
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH: kind = SysError::Kind::kNotExist; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY: kind = SysError::Kind::kExist; break;
    case ERROR_ACCESS_DENIED: kind = SysError::Kind::kPermission; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
    case ERROR_FILE_TOO_LARGE: kind = SysError::Kind::kNoSpace; break;
    default: break;
  }
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = utf::FromWide(std::wstring_view(buf, n));
    // Trailing line breaks, spaces and periods are stripped, so "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageW allocate the buffer, which must then be
  // released with LocalFree.
  if (buf != nullptr) LocalFree(buf);
  // When the system has no message for the code, the code's number alone names the error.
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return MakeError<SysError>(std::move(op), std::move(path), code, kind, std::move(text));
}

}  // namespace qv

/*
 * Reads and writes a file's Zone.Identifier alternate data stream by opening the path with the
 * stream suffix appended. A missing stream, or a volume that keeps none, reads as an empty string
 * rather than an error. Writing an empty text does nothing.
 */
#include <windows.h>

#include "base/error.h"
#include "vfs/file.h"
#include "vfs/meta.h"

namespace qv::vfs {

namespace {

constexpr const char* kZoneStream = ":Zone.Identifier";

// The stream is not there, or the volume keeps no streams (FAT, some shares).
bool NoStream(const Error& err) {
  // Only system errors are checked; any other kind counts as a real failure.
  const SysError* se = As<SysError>(err);
  if (se == nullptr) return false;
  switch (static_cast<DWORD>(se->Code())) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::string> ReadZoneID(const std::string& path) {
  auto f = OpenFile(path + kZoneStream, OpenMode::kRead);
  if (!f.ok()) {
    if (NoStream(f.error())) return std::string();
    return f.error();
  }
  // The read's result is returned, and a failure to close after reading is not reported.
  auto data = io::ReadAll(**f);
  (void)(*f)->Close();
  return data;
}

Error WriteZoneID(const std::string& path, std::string_view data) {
  // No stream is created for empty data.
  if (data.empty()) return {};
  auto f = OpenFile(path + kZoneStream, OpenMode::kCreateTrunc, 0666);
  if (!f.ok()) return f.error();
  Error err = (*f)->Write(io::AsBytes(data)).err;
  Error close_err = (*f)->Close();
  // A write error wins over a close error.
  return err ? err : close_err;
}

}  // namespace qv::vfs

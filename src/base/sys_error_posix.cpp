/*
 * Turns an errno value into a SysError, sorting common codes into coarse kinds (missing, existing,
 * forbidden, full) so callers need not test errno themselves; any other code keeps kOther.
 */
#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace qv {

Error NewSysError(std::string op, std::string path, int code) {
  SysError::Kind kind = SysError::Kind::kOther;
  switch (code) {
    case ENOENT: kind = SysError::Kind::kNotExist; break;
    case EEXIST:
    case ENOTEMPTY: kind = SysError::Kind::kExist; break;
    case EACCES:
    case EPERM: kind = SysError::Kind::kPermission; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: kind = SysError::Kind::kNoSpace; break;
    default: break;
  }
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return MakeError<SysError>(std::move(op), std::move(path), code, kind, text);
}

}  // namespace qv

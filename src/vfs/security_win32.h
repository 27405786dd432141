// The security descriptors that files made by this program start with.
// Only *_win32.cpp files and Windows-only tests include it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace qv::vfs::win {

// A descriptor whose DACL lets in only the user the process runs as, with
// full control, and inherits nothing from the folder: a file created with it
// cannot be opened by another account that the folder's ACL would let in.
// No entry for SYSTEM or Administrators: a file private to its owner is
// private from them too, as the owner-only bits are on POSIX, and the
// files made with it are short-lived; backup tools and administrators keep
// their privileges to read past a DACL or take ownership anyway.
//
// It holds the buffers the descriptor points into, so it neither copies nor
// moves; everything it holds goes with it.
class PrivateSecurity {
 public:
  // Built from the process token's user.
  static Result<std::unique_ptr<PrivateSecurity>> ForCurrentUser();

  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  // For CreateFileW: the descriptor, not inheritable by child processes.
  SECURITY_ATTRIBUTES* Attributes() { return &attrs_; }
  PSECURITY_DESCRIPTOR Descriptor() { return &sd_; }
  // The user the DACL lets in.
  PSID User() { return sid_.data(); }

 private:
  PrivateSecurity() = default;

  std::vector<std::byte> sid_;
  std::vector<std::byte> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES attrs_{};
};

// Gives the file at `path` the access a new file made in its folder gets:
// its own DACL emptied and the folder's inheritable entries taken again.
Error InheritFolderAccess(const std::string& path);

}  // namespace qv::vfs::win

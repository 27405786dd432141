#include "vfs/security_win32.h"

// aclapi.h needs the types of windows.h.
#include <aclapi.h>

#include "base/scope.h"
#include "vfs/syscall_win32.h"

namespace qv::vfs::win {

namespace {

Error LastSecurityError(const char* op) { return NewSysError(op, "", static_cast<int>(GetLastError())); }

// The SID of the user the process token names, copied out of the token.
Result<std::vector<std::byte>> TokenUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastSecurityError("OpenProcessToken");
  auto close_token = ScopeExit([&] { CloseHandle(token); });
  DWORD need = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &need);
  if (need == 0) return LastSecurityError("GetTokenInformation");
  // DWORD elements keep the TOKEN_USER inside aligned.
  std::vector<DWORD> buf((need + sizeof(DWORD) - 1) / sizeof(DWORD));
  if (!GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size() * sizeof(DWORD)), &need)) {
    return LastSecurityError("GetTokenInformation");
  }
  const PSID user = reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid;
  if (!IsValidSid(user)) return NewSysError("GetTokenInformation", "", ERROR_INVALID_SID);
  std::vector<std::byte> sid(GetLengthSid(user));
  if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), user)) return LastSecurityError("CopySid");
  return sid;
}

}  // namespace

Result<std::unique_ptr<PrivateSecurity>> PrivateSecurity::ForCurrentUser() {
  auto sid = TokenUserSid();
  if (!sid.ok()) return sid.error();
  std::unique_ptr<PrivateSecurity> s(new PrivateSecurity());
  s->sid_ = std::move(*sid);
  // One ACE: its header and mask, then the SID where its SidStart begins.
  const DWORD ace = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(s->sid_.size());
  const DWORD size = (sizeof(ACL) + ace + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
  s->acl_.resize(size);
  auto* acl = reinterpret_cast<PACL>(s->acl_.data());
  if (!InitializeAcl(acl, size, ACL_REVISION)) return LastSecurityError("InitializeAcl");
  if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, s->User())) {
    return LastSecurityError("AddAccessAllowedAce");
  }
  if (!InitializeSecurityDescriptor(&s->sd_, SECURITY_DESCRIPTOR_REVISION)) {
    return LastSecurityError("InitializeSecurityDescriptor");
  }
  if (!SetSecurityDescriptorDacl(&s->sd_, TRUE, acl, FALSE)) return LastSecurityError("SetSecurityDescriptorDacl");
  // Protected: the folder's inheritable entries are not added to it.
  if (!SetSecurityDescriptorControl(&s->sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return LastSecurityError("SetSecurityDescriptorControl");
  }
  s->attrs_.nLength = sizeof s->attrs_;
  s->attrs_.lpSecurityDescriptor = &s->sd_;
  s->attrs_.bInheritHandle = FALSE;
  return s;
}

Error InheritFolderAccess(const std::string& path) {
  if (HasNul(path)) return NewSysError("setsecurity", path, ERROR_INVALID_NAME);
  // An empty DACL, not a null one: a null DACL would let everyone in.
  ACL empty;
  if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return LastError("setsecurity", path);
  std::wstring target = SysWide(path);
  const DWORD rc = SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, &empty, nullptr);
  // A volume that keeps no security per file (FAT, some shares) gave the
  // file no DACL of its own to begin with.
  if (rc == ERROR_NOT_SUPPORTED || rc == ERROR_INVALID_FUNCTION) return {};
  if (rc != ERROR_SUCCESS) return NewSysError("setsecurity", path, static_cast<int>(rc));
  return {};
}

}  // namespace qv::vfs::win

// How files made by the atomic writer are shared on Windows: private to the
// user running while they are written, then the access they end with.
#ifdef _WIN32
#include <windows.h>
// aclapi.h needs the types of windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vfs/output.h"
#include "vfs/path.h"
#include "vfs/security_win32.h"
#include "vfs/syscall_win32.h"

namespace qv::vfs {
namespace {

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"";
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// The process's user as an SDDL SID string, read here on its own so the
// descriptor under test is compared with something it did not make.
std::wstring CurrentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::vector<DWORD> buf(256);
  DWORD need = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size() * sizeof(DWORD)),
                                      &need);
  CloseHandle(token);
  if (!ok) return L"";
  return SidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

// What a DACL says, in the terms the tests check.
struct Dacl {
  bool Protected = false;
  bool Present = false;
  struct Ace {
    BYTE Type;
    ACCESS_MASK Mask;
    std::wstring Sid;
  };
  std::vector<Ace> Aces;
};

Dacl Describe(PSECURITY_DESCRIPTOR sd) {
  Dacl out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) out.Protected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) || !present || acl == nullptr) return out;
  out.Present = true;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(acl, i, &raw)) break;
    auto* header = static_cast<ACE_HEADER*>(raw);
    Dacl::Ace ace{header->AceType, 0, L""};
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      ace.Mask = allowed->Mask;
      ace.Sid = SidText(&allowed->SidStart);
    }
    out.Aces.push_back(ace);
  }
  return out;
}

// The DACL of a file as the system reports it; nullopt where it cannot.
std::optional<Dacl> DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = win::SysWide(path);
  const DWORD rc = GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  Dacl out = Describe(sd);
  LocalFree(sd);
  return out;
}

// Gives a file a protected DACL from SDDL, as a user tightening an archive
// would.
bool SetDacl(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  bool ok = GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) && present;
  if (ok) {
    std::wstring w = win::SysWide(path);
    ok = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  }
  LocalFree(sd);
  return ok;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  auto f = OpenFile(path, OpenMode::kCreateTrunc);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_FALSE((*f)->Write(io::AsBytes(text)).err);
  ASSERT_FALSE((*f)->Close());
}

void ExpectPrivate(const Dacl& d, const std::wstring& user) {
  EXPECT_TRUE(d.Protected);
  ASSERT_TRUE(d.Present);
  ASSERT_EQ(d.Aces.size(), 1u);
  EXPECT_EQ(d.Aces[0].Type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(d.Aces[0].Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  EXPECT_EQ(d.Aces[0].Sid, user);
}

class PrivateAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = CurrentUser();
    ASSERT_FALSE(user_.empty());
  }
  std::string Path(const std::string& name) { return JoinPath(Clean(dir_.Join("")), name); }
  // Why this system cannot show a file's DACL as it was set; empty when it
  // can (Wine keeps descriptors only where its version and the host's file
  // system let it).
  std::string DaclsUnkept() {
    const std::string probe = Path("probe");
    WriteText(probe, "");
    std::string why;
    if (!SetDacl(probe, L"D:P(A;;FA;;;WD)")) {
      why = "setting a DACL fails";
    } else if (auto d = DaclOf(probe); !d) {
      why = "reading a DACL fails";
    } else if (!d->Protected || d->Aces.size() != 1) {
      why = "a DACL read back is not the one set (" + std::to_string(d->Aces.size()) + " entries, protected " +
            std::to_string(d->Protected) + ")";
    }
    (void)Default().Remove(probe);
    return why;
  }
  testutil::TempDir dir_;
  std::wstring user_;
};

// The descriptor itself: the user running, full control, nothing inherited
// and nobody else.
TEST_F(PrivateAccessTest, TheDescriptorLetsInOnlyTheUserRunning) {
  auto sec = win::PrivateSecurity::ForCurrentUser();
  ASSERT_TRUE(sec.ok()) << sec.error().Message();
  EXPECT_EQ(SidText((*sec)->User()), user_);
  ExpectPrivate(Describe((*sec)->Descriptor()), user_);
  SECURITY_ATTRIBUTES* sa = (*sec)->Attributes();
  EXPECT_EQ(sa->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(sa->lpSecurityDescriptor, (*sec)->Descriptor());
  EXPECT_FALSE(sa->bInheritHandle);
}

// Owner-only bits make a created file private; any bit for the group or
// others leaves it the folder's access.
TEST_F(PrivateAccessTest, OwnerOnlyBitsCreateAPrivateFile) {
  if (const std::string why = DaclsUnkept(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    uint32_t perm;
    OpenMode mode;
    bool private_file;
  };
  const Case cases[] = {
      {0600, OpenMode::kCreateNew, true},    {0600, OpenMode::kCreateTrunc, true},
      {0400, OpenMode::kCreateNew, true},    {0666, OpenMode::kCreateNew, false},
      {0640, OpenMode::kCreateNew, false},   {0604, OpenMode::kCreateTrunc, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.perm << " mode " << static_cast<int>(c.mode));
    const std::string path = Path("f" + std::to_string(n++));
    auto f = OpenFile(path, c.mode, c.perm);
    ASSERT_TRUE(f.ok()) << f.error().Message();
    auto dacl = DaclOf(path);
    ASSERT_TRUE(dacl.has_value());
    if (c.private_file) {
      ExpectPrivate(*dacl, user_);
    } else {
      EXPECT_FALSE(dacl->Protected);
    }
    ASSERT_FALSE((*f)->Close());
  }
}

// The temporary file of a new archive is private while it is written and
// ends with the access any new file in its folder has; that of an update
// ends with the DACL of the archive it replaces.
TEST_F(PrivateAccessTest, TemporaryIsPrivateUntilTheCommit) {
  if (const std::string why = DaclsUnkept(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* why;
    const char* name;
    const wchar_t* old_dacl;  // null: no archive there yet
    bool keep;
  };
  const Case cases[] = {
      {"a new archive", "new.zip", nullptr, false},
      {"an update of an archive shared with everyone", "shared.zip", L"D:P(A;;FA;;;WD)", true},
      {"an update of an archive others may only read", "read.zip", L"D:P(A;;FR;;;WD)(A;;FA;;;BA)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string target = Path(c.name);
    std::optional<Dacl> old;
    if (c.old_dacl != nullptr) {
      WriteText(target, "old");
      ASSERT_TRUE(SetDacl(target, c.old_dacl));
      old = DaclOf(target);
      ASSERT_TRUE(old.has_value());
    }
    CreateOptions o;
    o.Overwrite = true;
    o.KeepAccess = c.keep;
    auto w = CreateAtomic(target, o);
    ASSERT_TRUE(w.ok()) << w.error().Message();
    auto during = DaclOf((*w)->Name());
    ASSERT_TRUE(during.has_value());
    ExpectPrivate(*during, user_);
    ASSERT_FALSE((*w)->Write(io::AsBytes(std::string("new"))).err);
    ASSERT_FALSE((*w)->Commit());
    EXPECT_EQ(ReadText(target), "new");
    auto after = DaclOf(target);
    ASSERT_TRUE(after.has_value());
    if (old) {
      EXPECT_TRUE(after->Protected);
      ASSERT_EQ(after->Aces.size(), old->Aces.size());
      for (size_t i = 0; i < old->Aces.size(); ++i) {
        EXPECT_EQ(after->Aces[i].Sid, old->Aces[i].Sid);
        EXPECT_EQ(after->Aces[i].Mask, old->Aces[i].Mask);
      }
    } else {
      EXPECT_FALSE(after->Protected);
    }
  }
}

// Our own readers share deletion, so a reader of the old archive does not
// stop the replace; a program that keeps the archive open without sharing
// deletion fails the update with the old archive whole and no temporary
// file left.
TEST_F(PrivateAccessTest, TheKeepingReplaceAndOtherHandles) {
  struct Case {
    const char* why;
    DWORD share;  // 0: our own reader through OpenFile
    bool commits;
  };
  const Case cases[] = {
      {"our own reader of the old archive", 0, true},
      {"another program that shares deletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"another program that does not", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string target = Path("a" + std::to_string(n++) + ".zip");
    WriteText(target, "old");
    CreateOptions o;
    o.Overwrite = true;
    o.KeepAccess = true;
    auto w = CreateAtomic(target, o);
    ASSERT_TRUE(w.ok()) << w.error().Message();
    const std::string tmp = (*w)->Name();
    ASSERT_FALSE((*w)->Write(io::AsBytes(std::string("new"))).err);
    FilePtr reader;
    HANDLE other = INVALID_HANDLE_VALUE;
    if (c.share == 0) {
      auto r = OpenFile(target, OpenMode::kRead);
      ASSERT_TRUE(r.ok()) << r.error().Message();
      reader = std::move(*r);
    } else {
      other = CreateFileW(win::SysWide(target).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(other, INVALID_HANDLE_VALUE);
    }
    Error err = (*w)->Commit();
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    if (reader) {
      ASSERT_FALSE(reader->Close());
    }
    EXPECT_FALSE(Lstat(tmp).ok()) << tmp;
    if (c.commits) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(ReadText(target), "new");
    } else {
      EXPECT_TRUE(err);
      EXPECT_EQ(ReadText(target), "old");
    }
  }
}

}  // namespace
}  // namespace qv::vfs
#endif  // _WIN32

// The registry seam's contract, held by the Win32 adapter (a scratch key of
// the current user) and by the in-memory fake alike; and a registration
// round trip on the real registry that leaves it byte for byte as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shellreg/fake_registry.h"
#include "shellreg/registry.h"
#include "shellreg/shellreg.h"
#include "support/temp_dir.h"
#include "vfs/fs.h"

namespace qv::shellreg {
namespace {

// Runs the same sequence against any Registry. Paths and value names match regardless of case,
// SubKeys keeps the spelling as written, the empty name addresses the default value, and an empty
// multi-string round-trips. An Error tests true when set, so ASSERT_FALSE means success. Deleting
// the keys in order at the end removes root itself.
void CheckContract(Registry& reg, const std::string& root) {
  SCOPED_TRACE(root);
  EXPECT_TRUE(Is(reg.Probe(root + "\\Missing", Access::kRead), ErrNotExist));
  ASSERT_FALSE(reg.CreateKey(root + "\\Parent\\Child"));
  EXPECT_FALSE(reg.Probe(root + "\\PARENT\\child", Access::kEnumerate));
  Result<std::vector<std::string>> subs = reg.SubKeys(root + "\\parent");
  ASSERT_TRUE(subs.ok());
  EXPECT_EQ(subs.value(), std::vector<std::string>{"Child"});
  // A key with a subkey cannot be deleted, so the error here is expected.
  EXPECT_TRUE(reg.DeleteKey(root + "\\Parent"));  // it has a subkey

  const std::string k = root + "\\Parent\\Child";
  ASSERT_FALSE(reg.SetString(k, "", "기본값"));
  ASSERT_FALSE(reg.SetString(k, "Name", "값 \"하나\""));
  ASSERT_FALSE(reg.SetMultiString(k, "None", {}));
  ASSERT_FALSE(reg.SetMultiString(k, "Two", {"a\\b", "한|글"}));
  ASSERT_FALSE(reg.SetDword(k, "Version", 0x01020304));
  EXPECT_EQ(reg.ReadString(k, "").value(), "기본값");
  EXPECT_EQ(reg.ReadString(k, "name").value(), "값 \"하나\"");
  EXPECT_EQ(reg.ReadMultiString(k, "None").value(), std::vector<std::string>{});
  EXPECT_EQ(reg.ReadMultiString(k, "Two").value(), (std::vector<std::string>{"a\\b", "한|글"}));
  EXPECT_EQ(reg.ReadDword(k, "version").value(), 0x01020304u);
  EXPECT_TRUE(Is(reg.ReadString(k, "Absent").error(), ErrNotExist));
  Result<std::vector<std::string>> names = reg.ValueNames(k);
  ASSERT_TRUE(names.ok());
  // The default value counts among the five names.
  EXPECT_EQ(names.value().size(), 5u);

  EXPECT_FALSE(reg.DeleteValue(k, "NAME"));
  EXPECT_TRUE(Is(reg.ReadString(k, "Name").error(), ErrNotExist));
  EXPECT_FALSE(reg.DeleteKey(k));
  EXPECT_FALSE(reg.DeleteKey(root + "\\Parent"));
  EXPECT_TRUE(Is(reg.Probe(root + "\\Parent", Access::kRead), ErrNotExist));
  EXPECT_FALSE(reg.DeleteKey(root));
}

TEST(RegistryContract, SystemAndFakeAgree) {
  // The process id keeps the scratch keys of concurrent runs apart.
  const std::string scratch = "Software\\quorvelin-test-" + std::to_string(GetCurrentProcessId());
  CheckContract(SystemRegistry(), scratch);
  testing::FakeRegistry fake;
  CheckContract(fake, scratch);
}

// Exports HKCU\Software with reg.exe, /y overwriting the file, and returns the file's bytes. If
// the process cannot be started it returns an empty string. The export is given up to 60 s, and
// its exit code is not checked. The command line is passed as a mutable buffer because
// CreateProcessW may write to it.
std::string ExportSoftware(const std::filesystem::path& file) {
  std::wstring cmd = L"reg.exe export HKCU\\Software \"" + file.wstring() + L"\" /y";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return "";
  }
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The whole export text is compared. The text taken during registration must differ, which shows
// that Register wrote under HKCU\Software, and the text after Unregister must equal the text from
// before.
TEST(RegistryRoundTrip, RegisterThenUnregisterLeavesTheUserAsItWas) {
  testutil::TempDir tmp;
  const std::string before = ExportSoftware(tmp.path() / "before.reg");
  ASSERT_FALSE(before.empty());
  Options opts;
  opts.Exts = DefaultExts;  // the program registered is this test binary
  ASSERT_FALSE(Register(SystemRegistry(), vfs::Default(), opts));
  // Status and DefaultsRegistered are asked with default Options, not the ones used to register.
  Result<StatusInfo> st = Status(SystemRegistry(), Options{});
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st.value().registered);
  EXPECT_TRUE(DefaultsRegistered(SystemRegistry(), Options{}).value());
  const std::string during = ExportSoftware(tmp.path() / "during.reg");
  EXPECT_NE(during, before);
  ASSERT_FALSE(Unregister(SystemRegistry(), Options{}));
  EXPECT_EQ(ExportSoftware(tmp.path() / "after.reg"), before);
}

}  // namespace
}  // namespace qv::shellreg

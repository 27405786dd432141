#include "winui/shell_open.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <objbase.h>

#include "winui/procs_win32.h"
#endif

namespace qv::winui {
namespace {

TEST(ShellOpen, FailureSentences) {
  const std::pair<int, const char*> cases[] = {
      {2, "파일을 찾지 못했습니다"},
      {3, "경로를 찾지 못했습니다"},
      {5, "접근이 거부되었습니다"},
      {31, "이 확장자에 연결된 프로그램이 없습니다"},
      {27, "셸이 열지 못했습니다 (코드 27)"},
      {0, "셸이 열지 못했습니다 (코드 0)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(shellExecError(code).Message(), text) << code;
}

TEST(ShellOpen, SettingsAddresses) {
  EXPECT_FALSE(checkSettingsPage("ms-settings:defaultapps?registeredAppUser=quorvelin"));
  EXPECT_FALSE(checkSettingsPage("ms-settings:"));
  for (const char* bad : {"MS-SETTINGS:DEFAULTAPPS", "ms-settings", "", "http://ms-settings:x"}) {
    const Error err = checkSettingsPage(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Message().rfind("설정 화면의 주소가 아닙니다: \"", 0), 0u) << err.Message();
    EXPECT_NE(err.Message().find("\" — \"ms-settings:\" 로 시작해야 합니다"), std::string::npos) << err.Message();
  }
}

#ifdef _WIN32
// What the fake shell saw.
std::wstring opened;
bool had_apartment = false;
INT_PTR answer = 42;

HINSTANCE WINAPI FakeShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show) {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  had_apartment = CoGetApartmentType(&type, &qualifier) == S_OK;
  opened = std::wstring(verb) + L" " + file + (params ? L" params" : L"") + (dir ? L" dir" : L"") +
           L" " + std::to_wstring(show);
  return reinterpret_cast<HINSTANCE>(answer);
}

TEST(ShellOpen, SettingsPageThroughTheProcedureTable) {
  procs().ShellExecuteW = FakeShellExecute;
  answer = 42;
  EXPECT_FALSE(OpenSettingsPage("ms-settings:defaultapps?registeredAppUser=quorvelin"));
  EXPECT_EQ(opened, L"open ms-settings:defaultapps?registeredAppUser=quorvelin 1");
  EXPECT_TRUE(had_apartment);

  answer = 31;
  EXPECT_EQ(OpenSettingsPage("ms-settings:x").Message(), "이 확장자에 연결된 프로그램이 없습니다");
  answer = 27;
  EXPECT_EQ(OpenWithShell("C:\\a.txt").Message(), "셸이 열지 못했습니다 (코드 27)");

  opened.clear();
  EXPECT_TRUE(OpenSettingsPage("MS-SETTINGS:x"));
  EXPECT_TRUE(OpenSettingsPage(std::string("ms-settings:a\0b", 15)));
  EXPECT_TRUE(opened.empty());
}
#endif

}  // namespace
}  // namespace qv::winui

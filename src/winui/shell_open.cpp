/*
 * Turns ShellExecuteW failure codes into Korean sentences and checks that a string is a Settings
 * address before it is opened.
 */
#include "winui/shell_open.h"

namespace qv::winui {

Error shellExecError(int code) {
  switch (code) {
    case 2: return NewError("파일을 찾지 못했습니다");
    case 3: return NewError("경로를 찾지 못했습니다");
    case 5: return NewError("접근이 거부되었습니다");
    case 31: return NewError("이 확장자에 연결된 프로그램이 없습니다");
    // Any other code is shown by its number.
    default: return Errorf("셸이 열지 못했습니다 (코드 %d)", code);
  }
}

Error checkSettingsPage(std::string_view page) {
  constexpr std::string_view kScheme = "ms-settings:";
  if (page.size() < kScheme.size() || page.substr(0, kScheme.size()) != kScheme) {
    return Errorf("설정 화면의 주소가 아닙니다: %q — %q 로 시작해야 합니다", page, kScheme);
  }
  return {};
}

}  // namespace qv::winui

/*
 * Opens a file or a Settings address through ShellExecuteW with the open verb, turning its failure
 * codes into errors.
 */
#include <windows.h>

#include "base/utf.h"
#include "winui/com_win32.h"
#include "winui/procs_win32.h"
#include "winui/shell_open.h"

namespace qv::winui {

namespace {

Error ShellOpen(const std::string& target) {
  // A NUL would end the wide string early, so the shell would get a shorter name than the one
  // given.
  if (target.find('\0') != std::string::npos) return Errorf("셸에 넘길 수 없는 이름이다 (NUL 이 들어 있다): %q", target);
  // The shell's verbs may use COM objects on the calling thread.
  if (Error err = EnsureCom()) return err;
  auto* shell_execute = procs().ShellExecuteW;
  if (shell_execute == nullptr) return NewError("ShellExecuteW 를 찾지 못했습니다");
  const std::wstring wide = utf::ToWide(target);
  const auto result = reinterpret_cast<INT_PTR>(shell_execute(nullptr, L"open", wide.c_str(), nullptr, nullptr,
                                                               SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success and an error code otherwise.
  if (result <= 32) return shellExecError(static_cast<int>(result));
  return {};
}

}  // namespace

Error OpenWithShell(const std::string& path) { return ShellOpen(path); }

Error OpenSettingsPage(std::string_view page) {
  if (Error err = checkSettingsPage(page)) return err;
  return ShellOpen(std::string(page));
}

}  // namespace qv::winui

// The real quorvelin.exe refusing its command line: one error box titled with
// the product name, closed here, and exit code 2. Each case starts the
// program as Explorer or a terminal would, through CreateProcessW.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "winui/gui/gui_support.h"

namespace {

using namespace std::chrono_literals;
using qv::winui::guitest::CloseBoxesLater;

std::wstring programPath() {
  std::wstring out = L"Z:";
  for (const char c : std::string(QV_QUORVELIN_EXE)) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

// Starts the program with the command line's arguments as written and
// returns its exit code, or -1 when it could not start or did not end.
int runProgram(const std::wstring& args) {
  const std::wstring exe = programPath();
  std::wstring line = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    TerminateProcess(pi.hProcess, 99);
  }
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

TEST(QuorvelinExe, RefusedCommandLinesShowOneBoxAndExit2) {
  const wchar_t* const cases[] = {L"-x", L"--help", L"-c \"사진 모음.zip\"", L"\"a.zip\" -o"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The program waits on its box, so it ends with a code only once the
    // closer found the box and closed it.
    CloseBoxesLater closer(L"다온함", 200ms, 20000ms);
    EXPECT_EQ(runProgram(cases[i]), 2) << "case " << i;
  }
}

}  // namespace

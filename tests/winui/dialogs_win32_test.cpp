// The open-file dialog and the shell icons on Windows, with the dialog's
// answers staged through the procedure table (Wine cannot produce every one:
// it cuts a short buffer and answers TRUE instead of failing).
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "winui/dialogs_internal.h"
#include "winui/procs_win32.h"
#include "winui/shell_icons.h"
#include "winui/shell_open.h"
#include "base/utf.h"

namespace qv::winui::detail {
namespace {

using namespace std::string_literals;

// What the fake dialog saw and how it answers.
struct Staged {
  // The struct the code under test passed, copied whole so its size and flags can be checked after
  // askOpen returns.
  OPENFILENAMEW seen{};
  // Title and filter are copied out as strings during the call, so they can still be compared once
  // askOpen has returned.
  std::wstring title, filter;
  std::u16string fill;  // copied into the caller's buffer
  BOOL answer = TRUE;
  DWORD code = 0;
} staged;

BOOL WINAPI FakeOpen(OPENFILENAMEW* dialog) {
  staged.seen = *dialog;
  staged.title = dialog->lpstrTitle;
  const wchar_t* f = dialog->lpstrFilter;
  size_t n = 0;
  while (f[n] != 0 || f[n + 1] != 0) ++n;
  // The loop stops when n is the index of the first of two NULs; for "ZIP\0*.zip\0\0" that is 9,
  // and n + 2 = 11 units keeps both terminators for the comparison.
  staged.filter.assign(f, n + 2);
  // Like a real dialog, the fake writes at most nMaxFile units. A fill of exactly 32768 units
  // therefore fills the buffer with no closing double NUL.
  const size_t take = std::min<size_t>(staged.fill.size(), dialog->nMaxFile);
  std::copy_n(staged.fill.begin(), take, reinterpret_cast<char16_t*>(dialog->lpstrFile));
  return staged.answer;
}
// Stands in for the error code that askOpen reads after a FALSE answer.
DWORD WINAPI FakeExtended() { return staged.code; }

class OpenDialog : public testing::Test {
 protected:
  void SetUp() override {
    // The real procedure table is saved before the fakes go in and restored in TearDown, so later
    // tests get the real calls. Resetting staged gives each test a TRUE answer, code 0 and an
    // empty fill.
    saved_ = procs();
    procs().GetOpenFileNameW = FakeOpen;
    procs().CommDlgExtendedError = FakeExtended;
    staged = {};
  }
  void TearDown() override { procs() = saved_; }
  Procs saved_;
};

TEST_F(OpenDialog, AsksWithTheFlagsAndSplitsTheAnswer) {
  staged.fill = u"C:\\\0a.txt\0b.txt\0\0"s;
  const std::vector<std::string> filter = {"ZIP", "*.zip"};
  const OpenAnswer got = askOpen(nullptr, "열기", true, filter);
  EXPECT_TRUE(got.OK);
  EXPECT_FALSE(got.Err);
  EXPECT_EQ(got.Paths, (std::vector<std::string>{"C:\\a.txt", "C:\\b.txt"}));
  EXPECT_EQ(staged.seen.lStructSize, 152u);
  // Multiple selection adds 0x200 to the flags, as the single-selection call below shows.
  EXPECT_EQ(staged.seen.Flags, 0x18180Cu | 0x200u);
  EXPECT_EQ(staged.seen.nMaxFile, 32768u);
  EXPECT_EQ(staged.seen.nFilterIndex, 1u);
  EXPECT_EQ(staged.seen.lpstrInitialDir, nullptr);
  EXPECT_EQ(staged.seen.lpstrDefExt, nullptr);
  EXPECT_EQ(staged.title, L"열기");
  EXPECT_EQ(staged.filter, L"ZIP\0*.zip\0\0"s);

  staged.fill = u"C:\\x\\one.txt\0"s;
  const OpenAnswer one = askOpen(nullptr, "열기", false, {});
  EXPECT_EQ(staged.seen.Flags, 0x18180Cu);
  EXPECT_EQ(staged.filter, L"모든 파일 (*.*)\0*.*\0\0"s);
  EXPECT_EQ(one.Paths, (std::vector<std::string>{"C:\\x\\one.txt"}));
}

TEST_F(OpenDialog, CancelFailureAndCutAnswer) {
  const struct {
    BOOL answer;
    DWORD code;
    std::u16string fill;
    const char* err;  // null: a plain cancel
  } cases[] = {
      {FALSE, 0, u"", nullptr},
      {FALSE, 0x3003, u"", "한 번에 고른 파일이 너무 많습니다. 파일을 나누어 더 적게 골라 주십시오"},
      {FALSE, 0x0002, u"", "파일 열기 창이 실패했습니다 (코드 0x0002)"},
      // What Wine does with a short buffer: cuts the answer and says TRUE.
      {TRUE, 0, u"C:\\d\0"s + std::u16string(32768 - 5, u'n'),
       "한 번에 고른 파일이 너무 많습니다. 파일을 나누어 더 적게 골라 주십시오"},
      {TRUE, 0, u"\0"s, nullptr},
  };
  // Every case must come back not OK with no paths. A TRUE answer with a cut buffer still becomes
  // the too-many-files error, so a truncated list is never handed back. A null err means a plain
  // cancel with an empty message.
  for (const auto& c : cases) {
    staged.answer = c.answer;
    staged.code = c.code;
    staged.fill = c.fill;
    const OpenAnswer got = askOpen(nullptr, "열기", true, {});
    EXPECT_FALSE(got.OK);
    EXPECT_TRUE(got.Paths.empty());
    EXPECT_EQ(got.Err.Message(), c.err ? c.err : "") << c.code;
  }
  // A title with a NUL answers without showing the dialog.
  staged.title.clear();
  // The title is cleared first, so a still-empty title afterwards shows that the fake dialog was
  // never called.
  EXPECT_FALSE(askOpen(nullptr, "a\0b"s, false, {}).OK);
  EXPECT_TRUE(staged.title.empty());
}

TEST(ShellIcons, SystemListAndIndexes) {
  ASSERT_NE(shellSmallImageList(), 0u);
  EXPECT_EQ(shellSmallImageList(), shellSmallImageList());
  const int folder = shellIconIndex("dir", true);
  const int file = shellIconIndex("a.txt", false);
  EXPECT_GE(folder, 0);
  EXPECT_GE(file, 0);
  EXPECT_NE(folder, file);
}

TEST(ShellIcons, AFreshThreadGetsCom) {
  HRESULT second = E_FAIL;
  std::thread([&] {
    shellIconIndex("fresh.qvtest", false);
    // S_FALSE means COM was already set up in this apartment mode on the fresh thread by
    // shellIconIndex. The extra successful init is balanced with one CoUninitialize.
    second = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (SUCCEEDED(second)) CoUninitialize();
  }).join();
  EXPECT_EQ(second, S_FALSE);
}

TEST(ShellOpen, WineAnswersForMissingAndUnassociated) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring missing = std::wstring(temp) + L"quorvelin-missing-9f2c.txt";
  // The two messages are Korean for "file not found" and "no program is associated with this
  // extension". The second file is created empty and closed before the shell is asked to open it.
  EXPECT_EQ(OpenWithShell(utf::FromWide(missing)).Message(), "파일을 찾지 못했습니다");

  const std::wstring odd = std::wstring(temp) + L"quorvelin-odd.qvzzq";
  HANDLE h = CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(OpenWithShell(utf::FromWide(odd)).Message(), "이 확장자에 연결된 프로그램이 없습니다");
  DeleteFileW(odd.c_str());
}

}  // namespace
}  // namespace qv::winui::detail

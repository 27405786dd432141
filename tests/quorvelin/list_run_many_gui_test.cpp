// runList on a ZIP of half a million members: the window asks for the texts
// of the rows on screen only, at opening and after a re-sort. The cell
// requests are counted where they arrive, at the list window's procedure,
// through a hook on the test's (the UI) thread.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "archive/builtins.h"
#include "base/context.h"
#include "base/utf.h"
#include "quorvelin/list_run.h"
#include "winui/list_window.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

using namespace std::chrono_literals;

std::mutex askedMu;
std::set<int> asked;  // rows whose text the list asked for

LRESULT CALLBACK watchMessages(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (msg->message == WM_NOTIFY) {
      const auto* header = reinterpret_cast<const NMHDR*>(msg->lParam);
      if (header->code == LVN_GETDISPINFOW) {
        const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(header);
        if (info->item.mask & LVIF_TEXT) {
          std::lock_guard<std::mutex> lock(askedMu);
          asked.insert(info->item.iItem);
        }
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::wstring firstName(HWND list) {
  wchar_t buf[64] = {};
  LVITEMW item{};
  item.pszText = buf;
  item.cchTextMax = 64;
  SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
  return buf;
}

TEST(ListRunManyGui, HalfAMillionMembersAskOnlyForVisibleRows) {
  archive::RegisterBuiltins();
  ASSERT_FALSE(winui::Init());
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, watchMessages, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);

  int perPage = 0;
  std::set<int> atOpening, afterSort;
  int count = 0;
  std::thread user([&] {
    HWND top = nullptr;
    const std::wstring title = utf::ToWide("many.zip · 다온함");
    waitUntil([&] { return (top = FindWindowW(L"QuorvelinWindow", title.c_str())) != nullptr && IsWindowVisible(top); },
              120000ms);
    if (top == nullptr) return;
    HWND list = GetDlgItem(top, winui::ListWindow::kListId);
    count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    perPage = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    std::this_thread::sleep_for(500ms);
    {
      std::lock_guard<std::mutex> lock(askedMu);
      atOpening = asked;
      asked.clear();
    }
    // Name again: descending, so the last member comes to the top.
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT r{};
    SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(header, WM_LBUTTONUP, 0, at);
    EXPECT_TRUE(waitUntil([&] { return firstName(list) == L"f499999.txt"; }, 30000ms));
    std::this_thread::sleep_for(500ms);
    {
      std::lock_guard<std::mutex> lock(askedMu);
      afterSort = asked;
    }
    PostMessageW(top, WM_CLOSE, 0, 0);
  });
  const int code = runList(Context::Background(), std::string("Z:") + QV_LIST_FIXTURES + "/many.zip");
  user.join();
  UnhookWindowsHookEx(hook);

  EXPECT_EQ(code, 0);
  EXPECT_EQ(count, 500000);
  ASSERT_GT(perPage, 0);
  for (const std::set<int>* rows : {&atOpening, &afterSort}) {
    ASSERT_FALSE(rows->empty());
    // The page, and perhaps one row partly shown below it.
    EXPECT_LE(static_cast<int>(rows->size()), perPage + 1);
    EXPECT_LE(*rows->rbegin(), perPage);
  }
}

}  // namespace
}  // namespace qv::quorvelin

// The list window's updates on a real list window: runList on an archive
// made here, the test's thread as the UI thread inside it, and a helper
// thread that plays the user: it drops files as Explorer does (a
// WM_DROPFILES message carrying an HDROP), answers the overwrite question
// and presses Cancel on the progress window. Its pictures are taken in the
// light theme and, at 96 DPI, in the dark one the user switches to.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/create.h"
#include "archive/builtins.h"
#include "base/context.h"
#include "base/utf.h"
#include "quorvelin/list_run.h"
#include "support/temp_dir.h"
#include "winui/gui/gui_support.h"
#include "winui/list_window.h"
#include "winui/palette.h"
#include "winui/progress_window.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

using namespace std::chrono_literals;
using utf::FromWide;
using utf::ToWide;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::wstring textOf(HWND h) {
  std::wstring out(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  out.resize(static_cast<size_t>(GetWindowTextW(h, out.data(), static_cast<int>(out.size()))));
  return out;
}

// A visible top-level window of this process whose title begins with the
// text (or holds it anywhere).
HWND findTop(const std::string& titleStart, bool anywhere = false) {
  struct search {
    std::wstring want;
    bool anywhere;
    HWND found = nullptr;
  } s{ToWide(titleStart), anywhere};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* q = reinterpret_cast<search*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(h)) return TRUE;
        const std::wstring title = textOf(h);
        if (q->anywhere ? title.find(q->want) == std::wstring::npos : title.rfind(q->want, 0) != 0) return TRUE;
        q->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND waitTop(const std::string& titleStart, std::chrono::milliseconds timeout = 20000ms) {
  HWND h = nullptr;
  waitUntil([&] { return (h = findTop(titleStart)) != nullptr; }, timeout);
  return h;
}

// The texts of a message box's controls.
std::string boxText(HWND box) {
  std::string all;
  for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    all += FromWide(textOf(c)) + "\n";
  }
  return all;
}

// Drops the files onto the window the way the shell does.
void dropOnto(HWND target, const std::vector<std::string>& paths) {
  std::wstring names;
  for (const std::string& p : paths) names += ToWide(p) + L'\0';
  names += L'\0';
  const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GHND, bytes);
  auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(mem);
  PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0);
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A picture of one window for people (name.png; name-144.png at 144 DPI),
// taken by uiprobe from the screen, so windows over it show too; its pixels
// come back through a BMP copy at bmp.
bool shoot(HWND h, const std::string& name, const std::wstring& bmp, uiprobe::Image* out) {
  const int dpi = winui::guitest::GuiDpi();
  const std::string file = dpi == 96 ? name + ".png" : name + "-" + std::to_string(dpi) + ".png";
  wchar_t handle[32];
  swprintf(handle, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return winui::guitest::RunUiprobe({L"capture", L"--handle", handle, winui::guitest::ShotPath(file), bmp}) == 0 &&
         winui::guitest::ReadShot(bmp, out);
}

// The capture copies the screen, and a window reaching past the virtual
// desktop comes out black under Wine: at 144 DPI the list window is wider
// than the desktop, so it is moved and cut to lie wholly on it.
void fitOnScreen(HWND top) {
  RECT outer{};
  GetWindowRect(top, &outer);
  const int width = std::min<int>(outer.right - outer.left, GetSystemMetrics(SM_CXSCREEN));
  const int height = std::min<int>(outer.bottom - outer.top, GetSystemMetrics(SM_CYSCREEN));
  if (outer.left >= 0 && outer.top >= 0 && outer.left + width == outer.right && outer.top + height == outer.bottom &&
      outer.right <= GetSystemMetrics(SM_CXSCREEN) && outer.bottom <= GetSystemMetrics(SM_CYSCREEN)) {
    return;
  }
  SetWindowPos(top, nullptr, 0, 0, width, height, SWP_NOZORDER);
}

// The user's switch of the app theme as Settings makes it: the value, then
// the broadcast every top-level window hears (the program's windows follow
// it while they are up).
void switchTheme(HWND top, bool dark) {
  winui::guitest::SetAppsUseLightTheme(dark ? 0 : 1);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(top, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"), SMTO_ABORTIFHUNG,
                      2000, &ignored);
  std::this_thread::sleep_for(300ms);  // repainted
}

// The pictures of one moment: light, and at 96 DPI dark as well (back to
// light after it). With bandOf set, the status line of that list window
// must show the theme's band colour in each. What went wrong goes to bad.
void shootThemes(HWND top, HWND h, const std::string& name, const std::wstring& bmp, HWND bandOf,
                 std::vector<std::string>& bad) {
  std::vector<bool> themes{false};
  if (winui::guitest::GuiDpi() != 144) themes.push_back(true);
  for (const bool dark : themes) {
    if (dark) switchTheme(top, true);
    const std::string shotName = dark ? name + "-dark" : name;
    uiprobe::Image img;
    if (!shoot(h, shotName, bmp, &img)) {
      bad.push_back(shotName + ": not taken");
    } else if (bandOf != nullptr) {
      RECT outer{}, line{};
      GetWindowRect(h, &outer);
      HWND status = GetDlgItem(bandOf, winui::ListWindow::kStatusId);
      GetClientRect(status, &line);
      POINT at{line.right - 2, line.bottom / 2};
      ClientToScreen(status, &at);
      const int x = at.x - outer.left, y = at.y - outer.top;
      if (x < 0 || y < 0 || x >= img.width || y >= img.height) {
        bad.push_back(shotName + ": the status line is outside the picture");
      } else if (img.At(x, y) != winui::PaletteFor(dark).band) {
        char seen[16];
        snprintf(seen, sizeof seen, "%06x", static_cast<unsigned>(img.At(x, y)));
        bad.push_back(shotName + ": status line " + seen);
      }
    }
    if (dark) switchTheme(top, false);
  }
}

// Selects only the row showing the name.
bool selectOnly(HWND top, const std::string& name) {
  HWND list = GetDlgItem(top, winui::ListWindow::kListId);
  const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  bool found = false;
  for (int row = 0; row < n; ++row) {
    wchar_t buf[256] = {};
    LVITEMW text{};
    text.pszText = buf;
    text.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&text));
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = FromWide(buf) == name ? item.stateMask : 0;
    found = found || item.state != 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  }
  return found;
}

void pressTool(HWND top, int tool) {
  const int id = winui::ListWindow::kToolBase + tool;
  PostMessageW(top, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(top, id)));
}

std::string statusOf(HWND top) { return FromWide(textOf(GetDlgItem(top, winui::ListWindow::kStatusId))); }

class ListActionsGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { archive::RegisterBuiltins(); }
  void SetUp() override {
    ASSERT_FALSE(winui::Init()) << winui::Init().Message();
    useLightTheme();
  }
  void TearDown() override { useLightTheme(); }
  static void useLightTheme() {
    winui::guitest::SetAppsUseLightTheme(1);
    winui::refreshTheme();
  }
};

TEST_F(ListActionsGui, DropsAskBeforeReplacingAndACancelledUpdateLeavesTheArchive) {
  testutil::TempDir dir;
  const std::filesystem::path stage = dir.path() / "stage";
  std::filesystem::create_directories(stage);
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) std::ofstream(stage / n) << "old " << n;
  // A type no program is associated with.
  std::ofstream(stage / "note.qvx") << "qvx bytes";
  const std::string archive = dir.Join("a.zip");
  app::CreateOptions co = app::DefaultCreateOptions();
  co.Inputs = {stage.string()};
  co.BaseDir = stage.string();
  ASSERT_FALSE(app::Create(Context::Background(), archive, co).second);

  // Files to drop: two replace members; three are new; one (128 MiB that
  // does not compress) keeps its update running well past the 400 ms after
  // which the progress window shows, even on a fast machine.
  const std::filesystem::path in = dir.path() / "in";
  std::filesystem::create_directories(in);
  for (const char* n : {"a.txt", "b.txt", "d.txt", "p.txt", "q.txt", "r.txt"}) std::ofstream(in / n) << "new " << n;
  {
    std::mt19937_64 rng(7);
    for (const char* n : {"big.bin", "big2.bin"}) {
      std::ofstream big(in / n, std::ios::binary);
      std::vector<uint64_t> block(1 << 16);
      for (int i = 0; i < 256; ++i) {
        for (auto& v : block) v = rng();
        big.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
  }
  auto inPath = [&](const char* n) { return (in / n).string(); };

  std::atomic<bool> sawDisabled{false};
  std::string before, afterNo, afterCancel, question, status1, status2;
  bool asked = false, noProgress = false, cancelled = false, extractAsked = false, deleteAsked = false,
       deleteKept = false;
  std::string extractNotice, openBox, openedPath, openedBytes;
  std::vector<std::string> badShots;
  const std::wstring bmp = (dir.path() / "shot.bmp").wstring();
  std::thread user([&] {
    HWND top = waitTop("a.zip · 다온함");
    if (top == nullptr) return;
    fitOnScreen(top);
    before = readAll(archive);

    // Two replacements: one question naming 2; No changes nothing.
    dropOnto(top, {inPath("a.txt"), inPath("b.txt"), inPath("d.txt")});
    HWND box = waitTop("덮어쓰기 · 다온함");
    asked = box != nullptr;
    if (box != nullptr) {
      question = boxText(box);
      PostMessageW(box, WM_COMMAND, IDNO, 0);
      waitUntil([&] { return !IsWindow(box); });
    }
    std::this_thread::sleep_for(500ms);
    // No modal job came up, and (below) the archive is byte for byte the same.
    noProgress = findTop("끌어다 놓은", true) == nullptr && IsWindowEnabled(top);
    afterNo = readAll(archive);

    // Nothing replaced: no question, and the notice.
    dropOnto(top, {inPath("p.txt"), inPath("q.txt"), inPath("r.txt")});
    waitUntil([&] { return statusOf(top) == "항목 3개를 담았습니다."; });
    status1 = statusOf(top);
    shootThemes(top, top, "list-notice", bmp, top, badShots);

    // The large file goes in whole; extracting it next meets a file of its
    // name, so the conflict question holds the extraction while its
    // progress window is on screen over the disabled list.
    dropOnto(top, {inPath("big.bin")});
    waitUntil([&] { return statusOf(top) == "항목 1개를 담았습니다."; }, 60000ms);
    std::ofstream(dir.path() / "big.bin") << "in the way";
    selectOnly(top, "big.bin");
    pressTool(top, 0);
    HWND conflict = waitTop("같은 이름이 있습니다 · a.zip");
    extractAsked = conflict != nullptr;
    if (conflict != nullptr) {
      shootThemes(top, top, "list-extract-progress", bmp, nullptr, badShots);
      PostMessageW(conflict, WM_CLOSE, 0, 0);  // skip it
    }
    // A partial result stays on screen until the user closes it.
    if (HWND done = waitTop("일부만 풀었습니다 · a.zip"); done != nullptr) PostMessageW(done, WM_CLOSE, 0, 0);
    waitUntil([&] { return IsWindowEnabled(top) && statusOf(top).find(" 에 풀었습니다.") != std::string::npos; },
              60000ms);
    extractNotice = statusOf(top);

    // Delete asks first; No keeps everything.
    const std::string beforeDelete = readAll(archive);
    selectOnly(top, "c.txt");
    waitUntil([&] { return IsWindowEnabled(GetDlgItem(top, winui::ListWindow::kToolBase + 3)) != FALSE; });
    pressTool(top, 3);
    HWND confirm = waitTop("삭제 · 다온함");
    deleteAsked = confirm != nullptr;
    if (confirm != nullptr) {
      shootThemes(top, confirm, "delete-confirm", bmp, nullptr, badShots);
      PostMessageW(confirm, WM_COMMAND, IDNO, 0);
      waitUntil([&] { return !IsWindow(confirm); });
    }
    deleteKept = readAll(archive) == beforeDelete;

    // A long update: the list is disabled under it; Cancel leaves the
    // archive as it was.
    const std::string beforeBig = readAll(archive);
    dropOnto(top, {inPath("big2.bin")});
    HWND progress = nullptr;
    waitUntil([&] {
      if (!IsWindowEnabled(top)) sawDisabled = true;
      // Its title carries the percentage in front once it shows.
      progress = findTop("a.zip 끌어다 놓은 1개를 담는 중", true);
      return progress != nullptr;
    });
    if (progress != nullptr) {
      HWND cancel = GetDlgItem(progress, winui::ProgressWindow::kCancel);
      PostMessageW(progress, WM_COMMAND, MAKEWPARAM(winui::ProgressWindow::kCancel, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      cancelled = true;
    }
    waitUntil([&] { return statusOf(top) == "갱신을 취소했습니다. 아카이브는 그대로입니다."; });
    status2 = statusOf(top);
    afterCancel = readAll(archive) == beforeBig ? "same" : "changed";
    // Opening a member no program takes: the box says where the file is.
    // The activation is posted as the list view would send it, so this
    // thread is free to answer the box while the action runs.
    if (selectOnly(top, "note.qvx")) {
      static NMITEMACTIVATE activate{};
      HWND list = GetDlgItem(top, winui::ListWindow::kListId);
      for (int row = 0, n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); row < n; ++row) {
        if (SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) != 0) activate.iItem = row;
      }
      activate.hdr.hwndFrom = list;
      activate.hdr.idFrom = winui::ListWindow::kListId;
      activate.hdr.code = LVN_ITEMACTIVATE;
      PostMessageW(top, WM_NOTIFY, winui::ListWindow::kListId, reinterpret_cast<LPARAM>(&activate));
      HWND failBox = waitTop("다온함");
      if (failBox != nullptr && failBox != top) {
        openBox = boxText(failBox);
        const std::string marker = "푼 파일은 여기 있습니다:\n";
        if (const size_t at = openBox.find(marker); at != std::string::npos) {
          openedPath = openBox.substr(at + marker.size());
          openedPath = openedPath.substr(0, openedPath.find_first_of("\r\n"));
          openedBytes = readAll(std::filesystem::path(ToWide(openedPath)));
        }
        shootThemes(top, failBox, "open-fail", bmp, nullptr, badShots);
        PostMessageW(failBox, WM_COMMAND, IDOK, 0);
        waitUntil([&] { return !IsWindow(failBox); });
      }
    }
    PostMessageW(top, WM_CLOSE, 0, 0);
  });

  const int code = runList(Context::Background(), archive);
  user.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(asked);
  EXPECT_NE(question.find("아카이브에 이미 있는 항목 2개가 새 것으로 바뀝니다."), std::string::npos) << question;
  EXPECT_TRUE(noProgress);
  EXPECT_EQ(afterNo, before);
  EXPECT_EQ(status1, "항목 3개를 담았습니다.");
  EXPECT_TRUE(sawDisabled);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(status2, "갱신을 취소했습니다. 아카이브는 그대로입니다.");
  EXPECT_EQ(afterCancel, "same");
  EXPECT_TRUE(extractAsked);
  // The skipped file was the only one chosen.
  EXPECT_NE(extractNotice.find("고른 항목 1개에서 파일 0개를"), std::string::npos) << extractNotice;
  EXPECT_NE(extractNotice.find("건너뜀 1개, 실패 0개입니다."), std::string::npos) << extractNotice;
  EXPECT_TRUE(deleteAsked);
  EXPECT_TRUE(deleteKept);
  // The box names the member and the file that the engine wrote, which
  // holds the member's bytes.
  EXPECT_NE(openBox.find("note.qvx 을(를) 열 프로그램을 찾지 못했습니다."), std::string::npos) << openBox;
  EXPECT_NE(openedPath.find("quorvelin-"), std::string::npos) << openBox;
  EXPECT_EQ(openedBytes, "qvx bytes") << openedPath;
  EXPECT_EQ(badShots, std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::quorvelin

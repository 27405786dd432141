// The list road on real windows: runList on archives that zip, bsdtar and
// 7zz made at build time (read under Wine through Z:). The test's thread is
// the UI thread inside runList; a helper thread plays the user, finding the
// windows by class and title and driving them with messages, and closes the
// list window at the end so runList returns.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/builtins.h"
#include "base/context.h"
#include "base/utf.h"
#include "quorvelin/list_run.h"
#include "winui/gui/gui_support.h"
#include "winui/list_view.h"
#include "winui/list_window.h"
#include "winui/palette.h"
#include "winui/window.h"

namespace qv::quorvelin {
namespace {

using namespace std::chrono_literals;
using utf::FromWide;
using utf::ToWide;

constexpr const wchar_t* kClass = L"QuorvelinWindow";

std::string fixture(const char* name) { return std::string("Z:") + QV_LIST_FIXTURES + "/" + name; }

std::wstring textOf(HWND h) {
  std::wstring out(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  out.resize(static_cast<size_t>(GetWindowTextW(h, out.data(), static_cast<int>(out.size()))));
  return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The visible top-level window of the class and title, other than `not`,
// or null after the timeout.
HWND waitFor(const wchar_t* cls, const std::string& title, HWND other = nullptr,
             std::chrono::milliseconds timeout = 10000ms) {
  const std::wstring wide = ToWide(title);
  HWND found = nullptr;
  waitUntil(
      [&] {
        HWND h = nullptr;
        while ((h = FindWindowExW(nullptr, h, cls, wide.c_str())) != nullptr) {
          if (h != other && IsWindowVisible(h)) {
            found = h;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// The list window of an archive as the user sees it, read from another
// thread through the controls' messages.
struct listWindowView {
  HWND top = nullptr;

  HWND child(int id) const { return GetDlgItem(top, id); }
  HWND list() const { return child(winui::ListWindow::kListId); }
  HWND tree() const { return child(winui::ListWindow::kTreeId); }
  HWND header() const { return reinterpret_cast<HWND>(SendMessageW(list(), LVM_GETHEADER, 0, 0)); }

  int count() const { return static_cast<int>(SendMessageW(list(), LVM_GETITEMCOUNT, 0, 0)); }
  std::string cell(int row, int col) const {
    wchar_t buf[512] = {};
    LVITEMW item{};
    item.iSubItem = col;
    item.pszText = buf;
    item.cchTextMax = 512;
    SendMessageW(list(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return FromWide(buf);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0, n = count(); i < n; ++i) out.push_back(cell(i, 0));
    return out;
  }
  bool namesAre(const std::vector<std::string>& want) const {
    return waitUntil([&] { return names() == want; }, 5000ms);
  }
  std::string status() const { return FromWide(textOf(child(winui::ListWindow::kStatusId))); }

  std::string headerTitle(int col) const {
    wchar_t buf[64] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = buf;
    item.cchTextMax = 64;
    SendMessageW(header(), HDM_GETITEMW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&item));
    return FromWide(buf);
  }
  int headerFormat(int col) const {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    SendMessageW(header(), HDM_GETITEMW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&item));
    return item.fmt;
  }
  int columnWidth(int col) const { return static_cast<int>(SendMessageW(list(), LVM_GETCOLUMNWIDTH, col, 0)); }
  // A click on a header item, as the mouse gives it.
  void clickHeader(int col) const {
    RECT r{};
    SendMessageW(header(), HDM_GETITEMRECT, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(header(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(header(), WM_LBUTTONUP, 0, at);
  }
  void select(int row, bool on) const {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = on ? item.stateMask : 0;
    SendMessageW(list(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  }

  std::vector<std::string> encodings() const {
    HWND box = child(winui::ListWindow::kEncodeId);
    std::vector<std::string> out;
    const int n = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      wchar_t buf[128] = {};
      SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      out.push_back(FromWide(buf));
    }
    return out;
  }
  // Picks an encoding as the user does: the box's selection, then its
  // notification to the window.
  void chooseEncoding(int index) const {
    HWND box = child(winui::ListWindow::kEncodeId);
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(top, WM_COMMAND, MAKEWPARAM(winui::ListWindow::kEncodeId, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
  }
  void type(const std::wstring& text) const { SetWindowTextW(child(winui::ListWindow::kSearchId), text.c_str()); }

  std::string treeText(HTREEITEM item) const {
    wchar_t buf[256] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buf;
    tv.cchTextMax = 256;
    SendMessageW(tree(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    return FromWide(buf);
  }
  HTREEITEM treeNext(HTREEITEM item, UINT how) const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree(), TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM treeRoot() const { return treeNext(nullptr, TVGN_ROOT); }
  HTREEITEM treeSelection() const { return treeNext(nullptr, TVGN_CARET); }
  // The labels of the root's children.
  std::vector<std::string> topFolders() const {
    std::vector<std::string> out;
    for (HTREEITEM it = treeNext(treeRoot(), TVGN_CHILD); it != nullptr; it = treeNext(it, TVGN_NEXT)) {
      out.push_back(treeText(it));
    }
    return out;
  }
  HTREEITEM topFolder(const std::string& label) const {
    for (HTREEITEM it = treeNext(treeRoot(), TVGN_CHILD); it != nullptr; it = treeNext(it, TVGN_NEXT)) {
      if (treeText(it) == label) return it;
    }
    return nullptr;
  }
  void clickFolder(HTREEITEM item) const {
    SendMessageW(tree(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  }
  void close() const { PostMessageW(top, WM_CLOSE, 0, 0); }
};

class ListRunGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { archive::RegisterBuiltins(); }
  void SetUp() override { ASSERT_FALSE(winui::Init()) << winui::Init().Message(); }
  void TearDown() override {
    if (user_.joinable()) user_.join();
  }
  // The user's part runs on its own thread while the test's thread runs
  // runList; whatever happens, the windows it finds are closed at the end.
  int run(const std::string& path, const std::string& title, std::function<void(const listWindowView&)> fn) {
    user_ = std::thread([title, fn = std::move(fn)] {
      listWindowView w;
      w.top = waitFor(kClass, title);
      if (w.top == nullptr) {
        ADD_FAILURE() << "no window " << title;
        // A failure box in its place would hold runList forever.
        if (HWND box = waitFor(L"#32770", "다온함", nullptr, 1000ms)) {
          ADD_FAILURE() << FromWide(textOf(GetDlgItem(box, 0xFFFF)));
          PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        return;
      }
      fn(w);
      w.close();
    });
    const int code = runList(Context::Background(), path);
    user_.join();
    return code;
  }

 private:
  std::thread user_;
};

TEST_F(ListRunGui, ColumnsToolsAndEncodingChoices) {
  const int dpi = winui::guitest::GuiDpi();
  const int code = run(fixture("tree.zip"), "tree.zip · 다온함", [dpi](const listWindowView& w) {
    const std::vector<std::string> titles = {"이름", "크기", "압축", "압축률", "수정일", "코덱"};
    const std::vector<int> widths = {320, 90, 90, 60, 130, 110};
    for (int col = 0; col < 6; ++col) EXPECT_EQ(w.headerTitle(col), titles[static_cast<size_t>(col)]) << col;
    for (int col = 1; col < 6; ++col) {
      EXPECT_EQ(w.columnWidth(col), winui::detail::columnWidthAt(widths[static_cast<size_t>(col)], dpi)) << col;
    }
    EXPECT_GE(w.columnWidth(0), winui::detail::flexMinAt(dpi));
    EXPECT_NE(w.headerFormat(0) & HDF_SORTUP, 0) << "name ascending at start";
    if (dpi == 96) {
      RECT outer{};
      GetWindowRect(w.top, &outer);
      EXPECT_EQ(outer.right - outer.left, 900);
      EXPECT_EQ(outer.bottom - outer.top, 560);
    }
    // Files dropped from Explorer reach the window.
    EXPECT_NE(GetWindowLongW(w.top, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    // The keyboard goes to the list.
    GUITHREADINFO ui{};
    ui.cbSize = sizeof ui;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(w.top, nullptr), &ui));
    EXPECT_EQ(ui.hwndFocus, w.list());

    EXPECT_EQ(w.encodings(), (std::vector<std::string>{"자동 (아카이브가 준 대로)", "UTF-8", "한국어 (CP949 / EUC-KR)",
                                                       "일본어 (Shift_JIS)", "중국어 간체 (GB18030)",
                                                       "중국어 번체 (Big5)", "서유럽 (CP1252)"}));

    HWND del = w.child(winui::ListWindow::kToolBase + 3);
    EXPECT_EQ(FromWide(textOf(del)), "삭제");
    EXPECT_FALSE(IsWindowEnabled(del));
    for (int tool = 0; tool < 3; ++tool) EXPECT_TRUE(IsWindowEnabled(w.child(winui::ListWindow::kToolBase + tool)));
    w.select(2, true);
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(del) != FALSE; }, 5000ms));
    w.select(2, false);
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(del) == FALSE; }, 5000ms));

    // zip -r stores the four folders too: eleven entries.
    EXPECT_EQ(w.status().rfind("11개 항목 · ", 0), 0u) << w.status();
    EXPECT_NE(w.status().find(" · zip"), std::string::npos) << w.status();
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ListRunGui, SortFilterAndFolders) {
  const int code = run(fixture("tree.zip"), "tree.zip · 다온함", [](const listWindowView& w) {
    EXPECT_TRUE(w.namesAre({"docs", "src", "a.txt", "big.bin", "m.log"}));

    // Size, then size again: descending, folders still first (by name,
    // reversed too). A selection does not survive the new order: it would
    // mark another entry.
    w.select(2, true);
    HWND del = w.child(winui::ListWindow::kToolBase + 3);
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(del) != FALSE; }, 5000ms));
    w.clickHeader(1);
    EXPECT_EQ(SendMessageW(w.list(), LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(del) == FALSE; }, 5000ms));
    EXPECT_TRUE(w.namesAre({"docs", "src", "a.txt", "m.log", "big.bin"}));
    w.clickHeader(1);
    EXPECT_TRUE(w.namesAre({"src", "docs", "big.bin", "m.log", "a.txt"}));
    EXPECT_NE(w.headerFormat(1) & HDF_SORTDOWN, 0);
    EXPECT_EQ(w.headerFormat(0) & (HDF_SORTUP | HDF_SORTDOWN), 0);

    // Typing: the flat view with full names, once the typing stops.
    const auto typed = std::chrono::steady_clock::now();
    w.type(L"txt");
    EXPECT_TRUE(w.namesAre({"docs/guide/intro.txt", "docs/readme.txt", "a.txt"}));
    EXPECT_GE(std::chrono::steady_clock::now() - typed, 140ms);
    EXPECT_EQ(w.status().rfind("3개 항목 (전체 11개 중)", 0), 0u) << w.status();
    w.type(L"");
    EXPECT_TRUE(w.namesAre({"src", "docs", "big.bin", "m.log", "a.txt"}));

    // A folder chosen in the tree.
    HTREEITEM docs = w.topFolder("docs");
    ASSERT_NE(docs, nullptr);
    w.clickFolder(docs);
    EXPECT_TRUE(w.namesAre({"guide", "readme.txt"}));
    w.clickFolder(w.treeRoot());
    EXPECT_TRUE(w.namesAre({"src", "docs", "big.bin", "m.log", "a.txt"}));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ListRunGui, EncodingChangeRebuildsTheTreeAndShowsTheTop) {
  const int code = run(fixture("cp949.zip"), "cp949.zip · 다온함", [](const listWindowView& w) {
    w.chooseEncoding(2);  // CP949
    EXPECT_TRUE(waitUntil([&] { return w.topFolders() == std::vector<std::string>{"문서", "사진"}; }));
    EXPECT_TRUE(w.namesAre({"문서", "사진", "가나다.txt", "마바사.txt", "한글.txt"}));

    HTREEITEM photos = w.topFolder("사진");
    ASSERT_NE(photos, nullptr);
    w.clickFolder(photos);
    EXPECT_TRUE(w.namesAre({"여름"}));

    // Western names for the same bytes: another tree, and the top again.
    w.chooseEncoding(6);
    EXPECT_TRUE(waitUntil([&] {
      const std::vector<std::string> top = w.topFolders();
      return top.size() == 2 && top != std::vector<std::string>{"문서", "사진"};
    }));
    EXPECT_EQ(w.treeSelection(), w.treeRoot());
    EXPECT_TRUE(waitUntil([&] { return w.count() == 5; }, 5000ms));
    EXPECT_EQ(w.names().front().find("문"), std::string::npos);
  });
  EXPECT_EQ(code, 0);
}

// The password prompt, by its title; its message is its static text.
struct promptView {
  HWND dlg = nullptr;
  std::string message() const { return FromWide(textOf(FindWindowExW(dlg, nullptr, L"STATIC", nullptr))); }
  void answer(const std::wstring& password) const {
    SetWindowTextW(FindWindowExW(dlg, nullptr, L"EDIT", nullptr), password.c_str());
    PostMessageW(dlg, WM_COMMAND, IDOK, 0);
  }
  void cancel() const { PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0); }
  bool gone() const {
    return waitUntil([&] { return !IsWindow(dlg); }, 5000ms);
  }
};

const char* const kPromptTitle = "암호 · 다온함";

TEST_F(ListRunGui, EncryptedNamesWrongThenRightPassword) {
  std::vector<std::string> messages;
  bool stayed = false;
  std::thread user([&] {
    promptView first{waitFor(kClass, kPromptTitle)};
    if (first.dlg == nullptr) return;
    messages.push_back(first.message());
    first.answer(L"wrong");
    if (!first.gone()) return;
    promptView again{waitFor(kClass, kPromptTitle, first.dlg)};
    if (again.dlg == nullptr) return;
    messages.push_back(again.message());
    again.answer(L"right");
    listWindowView w;
    w.top = waitFor(kClass, "secret.7z · 다온함");
    if (w.top == nullptr) return;
    std::this_thread::sleep_for(500ms);
    stayed = IsWindowVisible(w.top) != FALSE;
    EXPECT_TRUE(w.namesAre({"비밀"}));
    EXPECT_NE(w.status().find("파일명 암호화"), std::string::npos) << w.status();
    w.close();
  });
  const int code = runList(Context::Background(), fixture("secret.7z"));
  user.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(messages, (std::vector<std::string>{"이 아카이브는 파일 이름까지 암호로 보호되어 있습니다. 암호를 입력하세요.",
                                                "암호가 맞지 않습니다. 다시 입력하세요."}));
  EXPECT_TRUE(stayed);
}

TEST_F(ListRunGui, CancelledPromptEndsWithZeroAndNoWindow) {
  std::atomic<bool> stop{false}, windowSeen{false};
  std::thread watcher([&] {
    while (!stop) {
      if (FindWindowW(kClass, ToWide("secret.7z · 다온함").c_str()) != nullptr) windowSeen = true;
      std::this_thread::sleep_for(10ms);
    }
  });
  std::thread user([] {
    promptView p{waitFor(kClass, kPromptTitle)};
    if (p.dlg != nullptr) p.cancel();
  });
  const int code = runList(Context::Background(), fixture("secret.7z"));
  user.join();
  std::this_thread::sleep_for(100ms);
  stop = true;
  watcher.join();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(windowSeen.load());
}

TEST_F(ListRunGui, FailuresShowTheirBoxAndEndWithThree) {
  struct failure {
    const char* name;
    std::string path;
    std::string textStart;
  };
  const std::vector<failure> cases = {
      {"missing file", fixture("no-such.zip"), "no-such.zip 을(를) 열지 못했습니다.\n\n"},
      {"not an archive", fixture("not-an-archive.txt"), "not-an-archive.txt 을(를) 열지 못했습니다.\n\n"},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text;
    std::thread user([&] {
      HWND box = waitFor(L"#32770", "다온함");
      if (box == nullptr) return;
      text = textOf(GetDlgItem(box, 0xFFFF));
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    const int code = runList(Context::Background(), c.path);
    user.join();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(FromWide(text).rfind(c.textStart, 0), 0u) << FromWide(text);
    EXPECT_GT(text.size(), ToWide(c.textStart).size()) << "the reason follows";
  }
}


// Captures a window of the toolkit's class through uiprobe into name.png
// (for people) and name.bmp (read back here).
bool shoot(const std::string& title, const std::string& name, uiprobe::Image* out) {
  const std::wstring png = winui::guitest::ShotPath(name + ".png"), bmp = winui::guitest::ShotPath(name + ".bmp");
  if (winui::guitest::RunUiprobe({L"capture", L"--class", kClass, L"--title", ToWide(title), png, bmp}) != 0) {
    return false;
  }
  return winui::guitest::ReadShot(bmp, out);
}

// A window's pixels by client coordinates of one of its controls.
struct shotView {
  const uiprobe::Image& img;
  RECT outer{};
  uint32_t at(HWND control, int x, int y) const {
    POINT p{x, y};
    ClientToScreen(control, &p);
    return img.At(p.x - outer.left, p.y - outer.top);
  }
};

// The first glyph cell of a row's name as a pattern of ink ('#') and
// background ('.').
std::string inkOf(const listWindowView& w, const shotView& shot, int row, const winui::Palette& pal) {
  RECT label{};
  label.left = LVIR_LABEL;
  SendMessageW(w.list(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label));
  const int cell = label.bottom - label.top;
  std::string out;
  for (int y = label.top + 1; y < label.bottom - 1; ++y) {
    for (int x = label.left; x < label.left + cell + 4; ++x) {
      const uint32_t c = shot.at(w.list(), x, y);
      out += (c == pal.surface || c == pal.stripe) ? '.' : '#';
    }
  }
  return out;
}

int rowMid(const listWindowView& w, int row) {
  RECT r{};
  r.left = LVIR_BOUNDS;
  SendMessageW(w.list(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return (r.top + r.bottom) / 2;
}

// The CP949 archive with cp949 chosen, its tree open and one row selected,
// light and dark at 96 DPI, light at 144; then the flat view.
TEST_F(ListRunGui, Screenshots) {
  const int dpi = winui::guitest::GuiDpi();
  struct shotCase {
    bool dark;
    const char* name;
  };
  std::vector<shotCase> shots = {{false, "listrun-144dpi"}};
  if (dpi != 144) shots = {{false, "listrun-light"}, {true, "listrun-dark"}};
  for (size_t i = 0; i < shots.size(); ++i) {
    const shotCase sc = shots[i];
    SCOPED_TRACE(sc.name);
    winui::guitest::SetAppsUseLightTheme(sc.dark ? 0 : 1);
    winui::refreshTheme();
    ASSERT_EQ(winui::ThemeIsDark(), sc.dark);
    const bool withFilter = i == 0;
    const int code = run(fixture("cp949.zip"), "cp949.zip · 다온함", [sc, withFilter](const listWindowView& w) {
      // The capture copies the screen: at 144 DPI the window (1350 px wide)
      // is cut to the virtual desktop, so that it lies wholly on it.
      RECT outer{};
      GetWindowRect(w.top, &outer);
      SetWindowPos(w.top, nullptr, 0, 0, std::min<int>(outer.right - outer.left, GetSystemMetrics(SM_CXSCREEN)),
                   std::min<int>(outer.bottom - outer.top, GetSystemMetrics(SM_CYSCREEN)), SWP_NOZORDER);
      w.chooseEncoding(2);
      ASSERT_TRUE(w.namesAre({"문서", "사진", "가나다.txt", "마바사.txt", "한글.txt"}));
      w.select(2, true);
      SetFocus(w.list());
      std::this_thread::sleep_for(300ms);
      uiprobe::Image img;
      ASSERT_TRUE(shoot("cp949.zip · 다온함", sc.name, &img));
      shotView shot{img, {}};
      GetWindowRect(w.top, &shot.outer);
      const winui::Palette& pal = winui::PaletteFor(sc.dark);

      // Surface and stripe rows, the selected row neither; sampled at the
      // left end of the right-aligned size column.
      const int x = w.columnWidth(0) + 4;
      EXPECT_EQ(shot.at(w.list(), x, rowMid(w, 4)), pal.surface);
      EXPECT_EQ(shot.at(w.list(), x, rowMid(w, 3)), pal.stripe);
      EXPECT_NE(shot.at(w.list(), x, rowMid(w, 2)), pal.surface);
      EXPECT_NE(shot.at(w.list(), x, rowMid(w, 2)), pal.stripe);

      // The status line sits on the band colour.
      HWND status = w.child(winui::ListWindow::kStatusId);
      RECT band{};
      GetClientRect(status, &band);
      EXPECT_EQ(shot.at(status, band.right - 2, band.bottom / 2), pal.band);

      // Hangul as glyphs: "문", "사" and "마" have ink and differ.
      const std::string a = inkOf(w, shot, 0, pal), b = inkOf(w, shot, 1, pal), c = inkOf(w, shot, 3, pal);
      EXPECT_NE(a.find('#'), std::string::npos);
      EXPECT_NE(b.find('#'), std::string::npos);
      EXPECT_NE(a, b);
      EXPECT_NE(b, c);

      if (!withFilter) return;
      w.type(L"txt");
      EXPECT_TRUE(w.namesAre({"가나다.txt", "마바사.txt", "문서/보고서.txt", "문서/회의록.txt", "한글.txt"}));
      std::this_thread::sleep_for(200ms);
      uiprobe::Image filtered;
      EXPECT_TRUE(shoot("cp949.zip · 다온함", "listrun-filter", &filtered));
    });
    EXPECT_EQ(code, 0);
  }
  winui::guitest::SetAppsUseLightTheme(1);
  winui::refreshTheme();
}

TEST_F(ListRunGui, PasswordPromptShot) {
  bool shot = false;
  std::thread user([&] {
    promptView p{waitFor(kClass, kPromptTitle)};
    if (p.dlg == nullptr) return;
    SetWindowPos(p.dlg, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    std::this_thread::sleep_for(200ms);
    uiprobe::Image img;
    shot = shoot(kPromptTitle, "listrun-password", &img) && img.width > 0;
    p.cancel();
  });
  EXPECT_EQ(runList(Context::Background(), fixture("secret.7z")), 0);
  user.join();
  EXPECT_TRUE(shot);
}

}  // namespace
}  // namespace qv::quorvelin

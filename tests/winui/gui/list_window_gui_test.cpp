// The archive list window on real controls: a virtual list of half a million
// rows, the selection and activation notifications, the header's sort marks,
// column widths across DPI changes, the chrome's callbacks and the folder
// tree, the theme, and hostile entry names.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "winui/dpi.h"
#include "winui/gui/gui_support.h"
#include "winui/list_view.h"
#include "winui/list_window.h"
#include "winui/list_window_layout.h"
#include "winui/owner_draw_model.h"
#include "winui/palette.h"
#include "winui/window.h"

namespace qv::winui {
namespace {

using namespace std::chrono_literals;
using guitest::Pump;

// Rows named by their index; records which rows the view asked for.
class countingModel : public ListModel, public ListIconModel {
 public:
  // Every Text call bumps texts and adds its row to asked, so a test can tell how many cells and
  // which rows the list requested; column 0 is a Korean name, column 1 is row * 7 (row 3 gives
  // "21"), and any other column gets a fixed date.
  explicit countingModel(int rows) : rows_(rows) {}
  int Count() const override { return rows_; }
  std::string Text(int row, int col) const override {
    ++texts;
    asked.insert(row);
    if (col == 0) return "항목 " + std::to_string(row) + ".txt";
    if (col == 1) return std::to_string(row * 7);
    return "2024-01-01 00:00";
  }
  // Every tenth row (0, 10, 20, …) reports true; the name is the same for every row.
  std::pair<std::string, bool> IconFor(int row) const override {
    return {"항목.txt", row % 10 == 0};
  }
  // Reset can be const because both counters are mutable; tests call it between phases so only the
  // next paint is counted.
  void Reset() const {
    texts = 0;
    asked.clear();
  }
  // Mutable so that the const Text can record its calls.
  mutable int texts = 0;
  mutable std::set<int> asked;

 private:
  int rows_;
};

// Widths are in 96-DPI units: at 144 DPI the size and date columns become 90 × 1.5 = 135 and 130 ×
// 1.5 = 195, as ColumnWidthsFollowTheDpi expects.
const std::vector<Column> kColumns = {
    {"이름", 300, false, true}, {"크기", 90, true, false}, {"수정한 날짜", 130, false, false}};

// Turns on every part of the chrome: the search box, six encodings (ChromeCallbacks expects
// CB_GETCOUNT of 6), the status line, four tools and the folder tree; with no selection the tests
// expect the two tools whose last field is true to be disabled and the third to be enabled.
Chrome fullChrome() {
  Chrome c;
  c.Search = true;
  c.Encodings = {"자동", "UTF-8", "CP949", "Shift_JIS", "GBK", "Big5"};
  c.Status = true;
  c.Tools = {{"열기", 0, true}, {"풀기", 0, true}, {"테스트", 0, false}, {"정보", 0, false}};
  c.Folders = true;
  return c;
}

class ListGui : public testing::Test {
 protected:
  // Init yields a value that is false on success and whose Message explains a failure.
  void SetUp() override { ASSERT_FALSE(Init()) << Init().Message(); }
  // Only a window that is still alive is closed, so tests that close their own window or never
  // made one are left alone.
  void TearDown() override {
    if (lw && lw->win->Alive()) lw->win->Close();
  }
  // Places the window at (20, 20) without resizing, shows it, hands the list its row count and
  // pumps 100 ms so the first paint has happened before the test inspects anything.
  void Make(int rows, Chrome chrome = fullChrome()) {
    model = std::make_shared<countingModel>(rows);
    auto made = NewArchiveListWindow("목록", 900, 600, kColumns, model, chrome);
    ASSERT_TRUE(made) << made.error().Message();
    lw = *made;
    SetWindowPos(lw->win->hwnd, nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    lw->win->Show();
    lw->SetCount(rows);
    lw->RedrawAll();
    Pump(100ms);
  }
  // Where row's first cell is, in the list's client coordinates.
  POINT rowPoint(int row) const {
    // LVM_GETITEMRECT takes the kind of rectangle in left; the point returned is 10 px into the
    // label, halfway down the row.
    RECT r{};
    r.left = LVIR_LABEL;
    SendMessageW(lw->list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    return POINT{r.left + 10, (r.top + r.bottom) / 2};
  }
  // Down and up are sent straight to the list, so keys such as MK_SHIFT act as held modifiers; the
  // short pump lets the resulting notifications reach the parent.
  void click(int row, WPARAM keys) const {
    const POINT pt = rowPoint(row);
    SendMessageW(lw->list, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(pt.x, pt.y));
    SendMessageW(lw->list, WM_LBUTTONUP, keys, MAKELPARAM(pt.x, pt.y));
    Pump(20ms);
  }
  // Forges a WM_NOTIFY to the top-level window as if the list had sent it and returns the window's
  // reply.
  LRESULT notifyParent(NMHDR* header) const {
    return SendMessageW(lw->win->hwnd, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
  }

  std::shared_ptr<countingModel> model;
  ListWindowPtr lw;
};

TEST_F(ListGui, HalfAMillionRowsAskOnlyForTheRowsOnScreen) {
  Make(500000);
  EXPECT_EQ(SendMessageW(lw->list, LVM_GETITEMCOUNT, 0, 0), 500000);
  // Reset after Make's paint, so only the repaint that follows is counted.
  model->Reset();
  lw->RedrawAll();
  Pump(100ms);
  const int visible = static_cast<int>(SendMessageW(lw->list, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(visible, 0);
  ASSERT_FALSE(model->asked.empty());
  // A paint asks for the rows on the page (and perhaps one partly shown).
  EXPECT_LE(static_cast<int>(model->asked.size()), visible + 2);
  // Still scrolled to the top, so no row past the page (0 … visible, plus one partly shown) may be
  // asked for.
  EXPECT_LE(*model->asked.rbegin(), visible + 1);
  // Allows a few paint passes over every column: with 20 rows per page the limit is 4 × 22 × 3 =
  // 264 Text calls.
  EXPECT_LE(model->texts, 4 * (visible + 2) * static_cast<int>(kColumns.size()));

  // Scrolled to the end, only the last page is asked for.
  model->Reset();
  // Scrolls the last row into view; UpdateWindow then paints synchronously, so asked holds only
  // what that page needed.
  SendMessageW(lw->list, LVM_ENSUREVISIBLE, 499999, FALSE);
  UpdateWindow(lw->list);
  Pump(50ms);
  ASSERT_FALSE(model->asked.empty());
  // With 20 rows per page, no row below 499977 may be asked for.
  EXPECT_GE(*model->asked.begin(), 499999 - visible - 2);
}

TEST_F(ListGui, ADisplayRequestOutOfRangeWritesNothing) {
  Make(10);
  // One row before the start, one just past the last of 10, and one far out of range.
  for (int row : {-1, 10, 1 << 30}) {
    wchar_t buf[16];
    // The buffer and iImage are filled with sentinels so any write by the handler shows up.
    std::fill(std::begin(buf), std::end(buf), L'#');
    NMLVDISPINFOW info{};
    info.hdr.hwndFrom = lw->list;
    info.hdr.idFrom = ListWindow::kListId;
    info.hdr.code = LVN_GETDISPINFOW;
    info.item.mask = LVIF_TEXT | LVIF_IMAGE;
    info.item.iItem = row;
    info.item.pszText = buf;
    info.item.cchTextMax = 16;
    info.item.iImage = 77;
    model->Reset();
    EXPECT_EQ(notifyParent(&info.hdr), 0) << row;
    // An out-of-range row must not reach the model at all.
    EXPECT_EQ(model->texts, 0) << row;
    EXPECT_EQ(buf[0], L'#') << row;
    EXPECT_EQ(info.item.iImage, 77) << row;
  }
  // In range, an icon only in column 0; a buffer of size 0 is left alone.
  wchar_t buf[4] = {L'#', L'#', L'#', L'#'};
  NMLVDISPINFOW info{};
  info.hdr = {lw->list, ListWindow::kListId, LVN_GETDISPINFOW};
  info.item.mask = LVIF_TEXT | LVIF_IMAGE;
  info.item.iItem = 3;
  // Column 1 is the size column: row 3 gives 3 × 7 = 21, and only column 0 carries an icon.
  info.item.iSubItem = 1;
  info.item.pszText = buf;
  // With room for zero characters nothing may be written, not even a terminator.
  info.item.cchTextMax = 0;
  notifyParent(&info.hdr);
  EXPECT_EQ(buf[0], L'#');
  EXPECT_EQ(info.item.iImage, -1);
  info.item.cchTextMax = 4;
  notifyParent(&info.hdr);
  // "21" plus its terminator fits in four characters.
  EXPECT_EQ(std::wstring(buf), L"21");
}

TEST_F(ListGui, SelectionReachesTheToolsAlsoForRanges) {
  Make(50);
  int changes = 0;
  // Each selection change re-evaluates the tools, so their enabled state follows every
  // notification.
  lw->OnSelectionChange = [&] {
    ++changes;
    lw->UpdateToolState();
  };
  lw->UpdateToolState();
  EXPECT_FALSE(IsWindowEnabled(lw->tools[0]));
  EXPECT_FALSE(IsWindowEnabled(lw->tools[1]));
  EXPECT_TRUE(IsWindowEnabled(lw->tools[2]));

  click(1, 0);
  EXPECT_EQ(lw->SelectedRows(), (std::vector<int>{1}));
  EXPECT_TRUE(IsWindowEnabled(lw->tools[0]));
  // A shift-click extends the selection from row 1 to row 4.
  click(4, MK_SHIFT);
  EXPECT_EQ(lw->SelectedRows(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(lw->SelectedCount(), 4);
  EXPECT_TRUE(IsWindowEnabled(lw->tools[0]));
  EXPECT_TRUE(IsWindowEnabled(lw->tools[1]));

  // A range notification alone is a selection change.
  const int before = changes;
  NMLVODSTATECHANGE range{};
  // An owner-data range notification from the list for rows 1 to 4; the handler must treat it as
  // exactly one change.
  range.hdr = {lw->list, ListWindow::kListId, static_cast<UINT>(LVN_ODSTATECHANGED)};
  range.iFrom = 1;
  range.iTo = 4;
  range.uNewState = LVIS_SELECTED;
  notifyParent(&range.hdr);
  EXPECT_EQ(changes, before + 1);

  // Index -1 applies the state to every item; state 0 under the LVIS_SELECTED mask clears all
  // selections; the static keeps the struct alive after the lambda returns.
  SendMessageW(lw->list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), [] {
    static LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    return reinterpret_cast<LPARAM>(&none);
  }());
  Pump(20ms);
  EXPECT_TRUE(lw->SelectedRows().empty());
  EXPECT_FALSE(IsWindowEnabled(lw->tools[0]));
}

TEST_F(ListGui, ActivateAndColumnClick) {
  Make(20);
  std::vector<int> activated, clicked;
  lw->OnActivate = [&](int row) { activated.push_back(row); };
  lw->OnColumnClick = [&](int col) { clicked.push_back(col); };
  // Down, up, double-click, up on row 2 is the sequence a real double-click produces; it must
  // activate row 2 once.
  const POINT pt = rowPoint(2);
  SendMessageW(lw->list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  SendMessageW(lw->list, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  SendMessageW(lw->list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  SendMessageW(lw->list, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  Pump(20ms);
  EXPECT_EQ(activated, (std::vector<int>{2}));

  // A forged column click on sub-item 2 must reach OnColumnClick as 2, before the real click below
  // adds 1.
  NMLISTVIEW col{};
  col.hdr = {lw->list, ListWindow::kListId, static_cast<UINT>(LVN_COLUMNCLICK)};
  col.iItem = -1;
  col.iSubItem = 2;
  notifyParent(&col.hdr);
  // A real click on the header's second item.
  HWND header = reinterpret_cast<HWND>(SendMessageW(lw->list, LVM_GETHEADER, 0, 0));
  RECT item{};
  SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
  const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(header, WM_LBUTTONUP, 0, at);
  Pump(20ms);
  EXPECT_EQ(clicked, (std::vector<int>{2, 1}));
}

TEST_F(ListGui, SortIndicatorMovesBetweenHeaderItems) {
  Make(5);
  HWND header = reinterpret_cast<HWND>(SendMessageW(lw->list, LVM_GETHEADER, 0, 0));
  // Reads the format of all three header items, keeping only their sort flags.
  const auto marks = [header] {
    std::vector<int> out;
    for (int i = 0; i < 3; i++) {
      HDITEMW item{};
      item.mask = HDI_FORMAT;
      SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      out.push_back(item.fmt & (HDF_SORTUP | HDF_SORTDOWN));
    }
    return out;
  };
  // A second argument of true shows the down mark on that column.
  lw->SetSortIndicator(2, true);
  EXPECT_EQ(marks(), (std::vector<int>{0, 0, HDF_SORTDOWN}));
  // Moving to column 0 clears the mark on column 2 in the same call.
  lw->SetSortIndicator(0, false);
  EXPECT_EQ(marks(), (std::vector<int>{HDF_SORTUP, 0, 0}));
  // An index past the last column clears every mark and sets none.
  lw->SetSortIndicator(7, false);
  EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0}));
  // The size column stays right-aligned through it all.
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  SendMessageW(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(item.fmt & HDF_JUSTIFYMASK, HDF_RIGHT);
}

TEST_F(ListGui, ColumnWidthsFollowTheDpi) {
  Make(5);
  // The window's scaler must carry the DPI the gui stage set.
  const int dpi = lw->win->scaler().dpi;
  EXPECT_EQ(dpi, guitest::GuiDpi());
  const auto width = [this](int col) { return static_cast<int>(SendMessageW(lw->list, LVM_GETCOLUMNWIDTH, col, 0)); };
  EXPECT_EQ(width(1), detail::columnWidthAt(90, dpi));
  EXPECT_EQ(width(2), detail::columnWidthAt(130, dpi));
  RECT client{};
  GetClientRect(lw->list, &client);
  // Column 0 takes whatever width the two fixed columns leave in the list's client area, but never
  // less than flexMinAt(dpi).
  EXPECT_EQ(width(0), std::max<int>(client.right - width(1) - width(2), detail::flexMinAt(dpi)));

  // A dragged width is replaced on a DPI change.
  SendMessageW(lw->list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(333, 0));
  RECT outer{};
  GetWindowRect(lw->win->hwnd, &outer);
  // Simulates a move to 144 DPI, passing the current outer rectangle as the suggested one; the
  // width dragged to 333 must give way to 90 × 1.5 = 135.
  SendMessageW(lw->win->hwnd, kDpiChangedMessage, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&outer));
  EXPECT_EQ(width(1), 135);
  EXPECT_EQ(width(2), 195);
  EXPECT_EQ(lw->flexMin, 180);
  GetClientRect(lw->list, &client);
  // Column 0 is recomputed from the new client width against the new minimum of 180.
  EXPECT_EQ(width(0), std::max<int>(client.right - 135 - 195, 180));
}

TEST_F(ListGui, ChromeCallbacks) {
  Make(5);
  std::vector<std::string> searches, folders;
  std::vector<int> encodings, toolsHit;
  lw->OnSearch = [&](const std::string& t) { searches.push_back(t); };
  lw->OnEncoding = [&](int i) { encodings.push_back(i); };
  lw->OnTool = [&](int i) { toolsHit.push_back(i); };
  lw->OnFolder = [&](const std::string& p) { folders.push_back(p); };

  // Setting an edit control's text makes it send EN_CHANGE at once, so OnSearch must already hold
  // the UTF-8 text without a pump.
  SetWindowTextW(lw->search, L"가나 다");
  EXPECT_EQ(searches, (std::vector<std::string>{"가나 다"}));

  EXPECT_EQ(SendMessageW(lw->encode, CB_GETCOUNT, 0, 0), 6);
  EXPECT_EQ(SendMessageW(lw->encode, CB_GETCURSEL, 0, 0), 0);
  // CB_SETCURSEL does not notify, so the CBN_SELCHANGE a user's pick would cause is forged by
  // hand.
  SendMessageW(lw->encode, CB_SETCURSEL, 2, 0);
  SendMessageW(lw->win->hwnd, WM_COMMAND, MAKEWPARAM(ListWindow::kEncodeId, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(lw->encode));
  // With no selection (-1) the same notification must not call OnEncoding, leaving only the 2.
  SendMessageW(lw->encode, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SendMessageW(lw->win->hwnd, WM_COMMAND, MAKEWPARAM(ListWindow::kEncodeId, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(lw->encode));
  EXPECT_EQ(encodings, (std::vector<int>{2}));

  // BM_CLICK presses the button; the pump lets its command reach the window before OnTool is
  // checked.
  SendMessageW(lw->tools[3], BM_CLICK, 0, 0);
  Pump(20ms);
  EXPECT_EQ(toolsHit, (std::vector<int>{3}));

  // Loading a tree at once reports the root, as an empty path.
  lw->SetFolders("a.zip", {{"docs", "docs", {{"img", "docs/img", {}}}}, {"src", "src", {}}});
  EXPECT_EQ(folders, (std::vector<std::string>{""}));
  EXPECT_TRUE(lw->SelectFolderPath("docs/img"));
  // Selecting the path already selected succeeds but reports nothing, so "docs/img" appears only
  // once.
  EXPECT_TRUE(lw->SelectFolderPath("docs/img"));
  // A path not in the tree fails and reports nothing.
  EXPECT_FALSE(lw->SelectFolderPath("docs/none"));
  EXPECT_EQ(folders, (std::vector<std::string>{"", "docs/img"}));
  // The archive's root plus docs, img and src.
  EXPECT_EQ(SendMessageW(lw->tree, TVM_GETCOUNT, 0, 0), 4);
  // A new archive reports the root again and leaves only its node in the tree.
  lw->SetFolders("b.zip", {});
  EXPECT_EQ(folders, (std::vector<std::string>{"", "docs/img", ""}));
  EXPECT_EQ(SendMessageW(lw->tree, TVM_GETCOUNT, 0, 0), 1);

  lw->SetStatus("파일 5개");
  wchar_t text[32] = {};
  GetWindowTextW(lw->status, text, 32);
  EXPECT_EQ(std::wstring(text), L"파일 5개");

  // Every control where the layout says.
  RECT client{};
  GetClientRect(lw->win->hwnd, &client);
  // All four flags set, as for fullChrome; the layout is computed independently and each control
  // must sit exactly where it says.
  detail::listChromeShape shape{{0, 0, 0, 0}, true, true, true, true};
  const auto want = detail::layoutListWindow(client.right, client.bottom, lw->win->scaler().dpi, shape);
  ASSERT_TRUE(want);
  const auto placeOf = [this](HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    // Converts the control's screen rectangle to the top-level window's client coordinates, the
    // frame the layout uses.
    MapWindowPoints(nullptr, lw->win->hwnd, reinterpret_cast<POINT*>(&r), 2);
    return Rect{r.left, r.top, r.right, r.bottom};
  };
  EXPECT_EQ(placeOf(lw->list), want->list);
  EXPECT_EQ(placeOf(lw->tree), want->tree);
  EXPECT_EQ(placeOf(lw->tools[3]), want->tools[3]);
  EXPECT_EQ(placeOf(lw->status), want->status);
  EXPECT_EQ(lw->searchFrame, want->searchFrame);
}

TEST_F(ListGui, ControlsAndStyles) {
  Make(5);
  const struct {
    HWND h;
    int id;
    LONG_PTR style;
  } controls[] = {
      {lw->list, 1, 0x11041}, {lw->search, 10, 0x10080}, {lw->encode, 11, 0x10213}, {lw->status, 12, 0x20C},
      {lw->tree, 13, 0x10227}, {lw->tools[0], 20, WS_TABSTOP}, {lw->tools[3], 23, WS_TABSTOP},
  };
  // (The combo box hands WS_VSCROLL on to its drop-down list.)
  for (const auto& c : controls) {
    ASSERT_NE(c.h, nullptr) << c.id;
    EXPECT_EQ(GetDlgCtrlID(c.h), c.id);
    // Only the bits in the mask must be present; other style bits may be set as well.
    EXPECT_EQ(GetWindowLongPtrW(c.h, GWL_STYLE) & c.style, c.style) << c.id;
  }
  // Unlike the styles above, the extended list style must match exactly.
  EXPECT_EQ(SendMessageW(lw->list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x10021);
  // A model with icons gets the shell's shared small image list.
  EXPECT_NE(SendMessageW(lw->list, LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
  wchar_t text[16] = {};
  GetWindowTextW(lw->encodeLabel, text, 16);
  EXPECT_EQ(std::wstring(text), L"인코딩");
  GetWindowTextW(lw->searchLabel, text, 16);
  EXPECT_EQ(std::wstring(text), L"검색");
}

// Without a search box, encodings or folders the tests expect no bar: the one tool gets zero width
// and the list starts at the client's top.
TEST_F(ListGui, ToolsWithoutABarAreNotPlaced) {
  Chrome c;
  c.Tools = {{"열기", 0, false}};
  c.Status = true;
  Make(3, c);
  RECT r{};
  GetWindowRect(lw->tools[0], &r);
  EXPECT_EQ(r.right - r.left, 0);
  GetWindowRect(lw->list, &r);
  MapWindowPoints(nullptr, lw->win->hwnd, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.top, 0);
  // With no folder tree even the root path cannot be selected.
  EXPECT_FALSE(lw->SelectFolderPath(""));
}

TEST_F(ListGui, ThemeFlipRecoloursListAndTree) {
  guitest::SetAppsUseLightTheme(1);
  // Set to light before the window exists, so it is created in the light palette.
  refreshTheme();
  Make(5);
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(lw->list, LVM_GETBKCOLOR, 0, 0)), ToColorRef(LightPalette().surface));
  guitest::SetAppsUseLightTheme(0);
  // The broadcast the system sends when the app theme changes; the window must re-read the setting
  // and recolour both controls.
  SendMessageW(lw->win->hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  Pump(50ms);
  EXPECT_TRUE(ThemeIsDark());
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(lw->list, LVM_GETBKCOLOR, 0, 0)), ToColorRef(DarkPalette().surface));
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(lw->tree, TVM_GETBKCOLOR, 0, 0)), ToColorRef(DarkPalette().surface));
  // Restored at the end so later tests start light; EXPECT failures do not skip it.
  guitest::SetAppsUseLightTheme(1);
  refreshTheme();
}

// Names as a hostile archive may carry them.
class hostileModel : public ListModel {
 public:
  // Row 0 is 65536 characters long, row 2 has an embedded NUL within its 10 bytes, and rows 1 and
  // 3 carry raw byte escapes.
  int Count() const override { return 4; }
  std::string Text(int row, int) const override {
    switch (row) {
      case 0: return std::string(65536, 'x');
      case 1: return "bad\xFF\xFE\xC3utf8";
      case 2: return std::string("nul\0hidden", 10);
      default: return "\xE2\x80\xAE" "cod.exe\xE2\x80\xAC" "txt";
    }
  }
};

TEST_F(ListGui, HostileNamesPaintAndAreCut) {
  ASSERT_FALSE(Init());
  auto made = NewListWindow("이름", 600, 300, kColumns, std::make_shared<hostileModel>());
  ASSERT_TRUE(made) << made.error().Message();
  // Kept in the fixture so that TearDown closes this window too.
  lw = *made;
  // A model without icons gets no image list.
  EXPECT_EQ(SendMessageW(lw->list, LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
  lw->win->Show();
  lw->SetCount(4);
  lw->RedrawAll();
  Pump(100ms);
  std::vector<std::wstring> got;
  for (int row = 0; row < 4; row++) {
    // A large buffer filled with '#' while the list is told it holds only 300 characters; buf[300]
    // staying '#' shows nothing was written past that size.
    std::vector<wchar_t> buf(70000, L'#');
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = buf.data();
    item.cchTextMax = 300;
    const auto n = SendMessageW(lw->list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    EXPECT_LT(n, 300) << row;
    EXPECT_EQ(buf[300], L'#') << row;
    got.push_back(item.pszText);
  }
  // Cut to 299 characters plus the terminator.
  EXPECT_EQ(got[0], std::wstring(299, L'x'));
  EXPECT_EQ(got[1].substr(0, 3), L"bad");
  // The text stops at the embedded NUL.
  EXPECT_EQ(got[2], L"nul");
}

// Rows of Korean names, as many as a large archive holds.
class koreanModel : public ListModel {
 public:
  // Five names cycle by row % 5, sizes are 1000 + row bytes and days cycle 1 to 9: row 12 is "다람쥐
  // 12.jpg", "1012 B", "2024-03-04 12:00".
  int Count() const override { return 500000; }
  std::string Text(int row, int col) const override {
    static const char* const kNames[] = {"가을 사진", "나무 그림", "다람쥐", "라면 요리법", "마을 지도"};
    if (col == 0) return std::string(kNames[row % 5]) + " " + std::to_string(row) + ".jpg";
    if (col == 1) return std::to_string(1000 + row) + " B";
    return "2024-03-0" + std::to_string(1 + row % 9) + " 12:00";
  }
};

// Captures the window through uiprobe into name.png (for people) and
// name.bmp (read back here).
bool shoot(const std::wstring& title, const std::string& name, uiprobe::Image* out) {
  const std::wstring png = guitest::ShotPath(name + ".png"), bmp = guitest::ShotPath(name + ".bmp");
  // uiprobe finds the window by class and exact title; a non-zero exit code counts as failure.
  if (guitest::RunUiprobe({L"capture", L"--class", L"QuorvelinWindow", L"--title", title, png, bmp}) != 0) return false;
  return guitest::ReadShot(bmp, out);
}

TEST(ListGuiShots, StripesHeaderArrowTreeAndSearchFrame) {
  ASSERT_FALSE(Init());
  const int dpi = guitest::GuiDpi();
  struct Shot {
    bool dark;
    const char* name;
  };
  // At 144 DPI a single light shot is taken; at any other DPI both palettes are shot.
  std::vector<Shot> shots = {{false, "list-144dpi"}};
  if (dpi != 144) shots = {{false, "list-light"}, {true, "list-dark"}};
  for (const Shot& shot : shots) {
    // Set before the window is made, so it is created in the palette being checked.
    guitest::SetAppsUseLightTheme(shot.dark ? 0 : 1);
    refreshTheme();
    ASSERT_EQ(ThemeIsDark(), shot.dark);
    // The shot's name is part of the title, which is how shoot finds this window.
    const std::wstring title = L"목록 - " + utf::ToWide(shot.name);
    auto made = NewArchiveListWindow(utf::FromWide(title), 820, 520, kColumns, std::make_shared<koreanModel>(),
                                     fullChrome());
    ASSERT_TRUE(made) << made.error().Message();
    ListWindowPtr lw = *made;
    HWND top = lw->win->hwnd;
    SetWindowPos(top, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    lw->SetFolders("사진.zip", {{"문서", "docs", {{"그림", "docs/img", {}}}}, {"음악", "music", {}}});
    lw->SetStatus("파일 500,000개");
    lw->win->Show();
    lw->SetCount(500000);
    lw->SetSortIndicator(1, false);
    LVITEMW sel{};
    // Selects and focuses row 3 so one row shows the selection colour.
    sel.state = sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(lw->list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&sel));
    lw->FocusList();
    lw->RedrawAll();
    Pump(500ms);
    uiprobe::Image img;
    ASSERT_TRUE(shoot(title, shot.name, &img)) << shot.name;

    const Palette& pal = PaletteFor(shot.dark);
    RECT outer{};
    GetWindowRect(top, &outer);
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    // A point in the list's client area, in the image.
    POINT listAt{0, 0};
    ClientToScreen(lw->list, &listAt);
    // The image's (0, 0) is the outer window's top-left corner; inList maps the list's client
    // coordinates into it and inClient the top-level client coordinates.
    const auto inList = [&](int x, int y) { return img.At(listAt.x - outer.left + x, listAt.y - outer.top + y); };
    const auto inClient = [&](int x, int y) { return img.At(origin.x - outer.left + x, origin.y - outer.top + y); };

    // Even rows on the surface, odd rows striped, the selected row neither;
    // sampled at the left end of the right-aligned size column.
    const int dateRight = static_cast<int>(SendMessageW(lw->list, LVM_GETCOLUMNWIDTH, 0, 0)) + 4;
    const auto rowMid = [&](int row) {
      RECT r{};
      r.left = LVIR_BOUNDS;
      SendMessageW(lw->list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
      return (r.top + r.bottom) / 2;
    };
    // Row 4 is even, so surface; row 5 is odd, so stripe; row 3 is selected and must be neither.
    EXPECT_EQ(inList(dateRight, rowMid(4)), pal.surface) << shot.name;
    EXPECT_EQ(inList(dateRight, rowMid(5)), pal.stripe) << shot.name;
    EXPECT_NE(inList(dateRight, rowMid(3)), pal.stripe) << shot.name;
    EXPECT_NE(inList(dateRight, rowMid(3)), pal.surface) << shot.name;

    // The header band, and the accent arrow on the size column pointing up:
    // rows 2, 4, 6, 8 px wide.
    HWND header = reinterpret_cast<HWND>(SendMessageW(lw->list, LVM_GETHEADER, 0, 0));
    RECT item{};
    SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(inList(item.left + 2, item.top + 2), pal.band) << shot.name;
    std::vector<int> widths;
    // Counts accent pixels in the 8 columns from right - 14 to right - 6 on each header row,
    // keeping only rows that have any, from top to bottom.
    for (int y = item.top; y < item.bottom; y++) {
      int n = 0;
      for (int x = item.right - 14; x < item.right - 6; x++) n += inList(x, y) == pal.accent ? 1 : 0;
      if (n > 0) widths.push_back(n);
    }
    EXPECT_EQ(widths, (std::vector<int>{2, 4, 6, 8})) << shot.name;

    // The tree's separator, the search box's frame, the bar's bottom line.
    const Rect tf = lw->treeFrame;
    // The tree's separator is its frame's right-most column; the search box has a field-coloured
    // edge and surface one pixel inside.
    EXPECT_EQ(inClient(tf.right - 1, (tf.top + tf.bottom) / 2), pal.line) << shot.name;
    const Rect sf = lw->searchFrame;
    EXPECT_EQ(inClient(sf.left, (sf.top + sf.bottom) / 2), pal.field) << shot.name;
    EXPECT_EQ(inClient(sf.left + 1, sf.top + 1), pal.surface) << shot.name;
    // The bar's height scaled to the window's DPI: its last row is the line, two rows above it is
    // still band.
    const int bar = ScaleLength(detail::kListBarHeight, lw->win->scaler().dpi);
    EXPECT_EQ(inClient(sf.left - 2, bar - 1), pal.line) << shot.name;
    EXPECT_EQ(inClient(sf.left - 2, bar - 3), pal.band) << shot.name;

    // The encoding box's arrow, drawn by the toolkit: centred in a box of
    // 18 px at 96 DPI (27 at 144) at the right end, in textDim.
    ASSERT_NE(lw->encode, nullptr);
    RECT combo{};
    GetClientRect(lw->encode, &combo);
    POINT comboAt{0, 0};
    ClientToScreen(lw->encode, &comboAt);
    const auto inCombo = [&](int x, int y) { return img.At(comboAt.x - outer.left + x, comboAt.y - outer.top + y); };
    const int box = ArrowBoxWidth(dpiForHwnd(lw->encode), combo.right);
    EXPECT_EQ(box, dpi == 144 ? 27 : 18) << shot.name;
    // The middle of the arrow box: with a client width of 200 and a box of 18 it is (182 + 200) /
    // 2 = 191.
    const int cx = (combo.right - box + combo.right) / 2;
    const int cy = combo.bottom / 2;
    // The widest row of the arrow runs 8 pixels from cx - 4 to cx + 3, two rows above the middle,
    // with control colour just left of it.
    EXPECT_EQ(inCombo(cx - 4, cy - 2), pal.textDim) << shot.name << ": arrow row 0, left end";
    EXPECT_EQ(inCombo(cx + 3, cy - 2), pal.textDim) << shot.name << ": arrow row 0, right end";
    EXPECT_EQ(inCombo(cx - 5, cy - 2), pal.control) << shot.name << ": beside the arrow";
    EXPECT_EQ(inCombo(cx, cy + 1), pal.textDim) << shot.name << ": arrow tip";

    // Hangul as glyphs: the first letters of rows 0 and 1 ("가", "나")
    // differ, and both have ink.
    const auto ink = [&](int row) {
      std::string out;
      const int cell = ScaleLength(12, lw->win->scaler().dpi);
      const int mid = rowMid(row);
      for (int y = mid - cell / 2; y < mid + cell / 2; y++) {
        for (int x = ScaleLength(4, dpi); x < ScaleLength(4, dpi) + cell + 4; x++) {
          const uint32_t c = inList(x, y);
          out += (c == pal.surface || c == pal.stripe) ? '.' : '#';
        }
      }
      return out;
    };
    const std::string a = ink(0), b = ink(1);
    EXPECT_NE(a.find('#'), std::string::npos) << shot.name;
    EXPECT_NE(b.find('#'), std::string::npos) << shot.name;
    EXPECT_NE(a, b) << shot.name;
    // Closed before the next palette, so only one window with this class is shown at a time.
    lw->win->Close();
  }
  guitest::SetAppsUseLightTheme(1);
  refreshTheme();
}

TEST(ListGuiErrors, AColumnTitleWithANulEndsCreation) {
  ASSERT_FALSE(Init());
  // A title with an embedded NUL (3 bytes) must make creation fail.
  auto made = NewListWindow("널", 300, 200, {{std::string("a\0b", 3), 80, false, false}},
                            std::make_shared<countingModel>(1));
  ASSERT_FALSE(made);
  // Every window still alive is checked, so a half-built window that was left open would show its
  // title here.
  for (const WindowPtr& w : liveWindows()) {
    wchar_t title[16] = {};
    GetWindowTextW(w->hwnd, title, 16);
    EXPECT_NE(std::wstring(title), L"널") << "the half-built window is destroyed";
  }
}

}  // namespace
}  // namespace qv::winui

/*
 * Builds and runs the archive list window on Win32. listWindowBuild::list makes the top-level
 * window and an owner-data report list-view, registers the list in a handle map and subclasses it
 * so header paint notifications reach headerDraw, inserts DPI-scaled columns and wires the window
 * callbacks. listWindowBuild::chrome then adds tools, labels, encoding box, search edit, status
 * line and tree. Afterwards notify and command turn control notifications into the caller's
 * callbacks, layout places children from the pure layout function, and erase paints the bands and
 * separators. Public operations do nothing once the window is no longer alive.
 */
#include "winui/list_window.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "base/utf.h"
#include "winui/dpi.h"
#include "winui/list_window_layout.h"
#include "winui/owner_draw.h"
#include "winui/palette.h"
#include "winui/procs_win32.h"
#include "winui/shell_icons.h"

namespace qv::winui {

// Insert copies char16_t units into a wstring one by one, and notify writes UTF-16 straight into
// the control's wchar_t buffer; both depend on this equality.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");

namespace {

// The same id must be passed to SetWindowSubclass and RemoveWindowSubclass.
constexpr UINT_PTR kListSubclassId = 1;
// With LVS_OWNERDATA the control keeps no row text; it asks through LVN_GETDISPINFOW.
// LVS_SHAREIMAGELISTS keeps the control from destroying the shared shell image list it is given.
constexpr DWORD kListStyle = LVS_REPORT | LVS_SHAREIMAGELISTS | LVS_OWNERDATA | WS_TABSTOP;  // 0x11041
constexpr DWORD kListExStyle = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER;  // 0x10021
constexpr DWORD kLabelStyle = SS_LEFTNOWORDWRAP | SS_CENTERIMAGE;                             // 0x20C
// Owner-drawn items together with CBS_HASSTRINGS let drawComboOurselves paint the items while the
// box still stores their text.
constexpr DWORD kEncodeStyle =
    CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_TABSTOP | WS_VSCROLL;  // 0x210213
constexpr DWORD kSearchStyle = ES_AUTOHSCROLL | WS_TABSTOP;                           // 0x10080
constexpr DWORD kTreeStyle = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
                             TVS_TRACKSELECT | WS_TABSTOP;  // 0x10227

// The lists alive in the process, for the shared subclass procedure: the
// header's paint notifications reach the list control, not the window.
std::mutex listsMu;
// Keyed by list-control handle; a function-local static, so the map is built on first use.
std::map<HWND, ListWindow*>& lists() {
  static std::map<HWND, ListWindow*> by_handle;
  return by_handle;
}

// Null for a handle never registered or already forgotten, so the subclass then leaves header
// drawing to the default.
ListWindow* listOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(listsMu);
  auto it = lists().find(hwnd);
  return it == lists().end() ? nullptr : it->second;
}

// Erasing a missing handle does nothing, so onDestroy and the subclass's WM_DESTROY may both call
// this.
void forgetList(HWND hwnd) {
  std::lock_guard<std::mutex> lock(listsMu);
  lists().erase(hwnd);
}

// The header sends NM_CUSTOMDRAW to its parent, the list-view, so only this subclass sees it. A
// notification is taken only when it comes from this list's own header; every other message,
// WM_DESTROY included, still goes on to DefSubclassProc.
LRESULT CALLBACK listSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  Procs& p = procs();
  if (msg == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    if (header != nullptr && header->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
      if (ListWindow* lw = listOf(hwnd)) {
        auto own = reinterpret_cast<HWND>(p.SendMessageW(hwnd, LVM_GETHEADER, 0, 0));
        if (own != nullptr && header->hwndFrom == own) {
          return lw->headerDraw(reinterpret_cast<NMCUSTOMDRAW*>(lparam));
        }
      }
    }
  } else if (msg == WM_DESTROY) {
    forgetList(hwnd);
    p.RemoveWindowSubclass(hwnd, listSubclassProc, kListSubclassId);
  }
  return p.DefSubclassProc(hwnd, msg, wparam, lparam);
}

// Skips null handles, so layout can move every optional control whether or not the chrome created
// it.
void move(HWND h, const Rect& r) {
  if (h != nullptr) procs().MoveWindow(h, r.left, r.top, r.Width(), r.Height(), TRUE);
}

RECT toRECT(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// The tree control behind the folder pane's port.
class win32Tree : public detail::treeControlPort {
 public:
  explicit win32Tree(HWND tree) : tree_(tree) {}
  void DeleteAll() override {
    procs().SendMessageW(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  }
  // Parent 0 means the top level. pszText points into the local wide copy, which lives through the
  // synchronous SendMessageW. Setting cChildren to 1 shows an expand button before any children
  // exist. The returned handle becomes the item; 0 when the insert fails.
  item Insert(item parent, const std::u16string& text, intptr_t param, bool has_children) override {
    std::wstring wide(text.begin(), text.end());
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent == 0 ? TVI_ROOT : reinterpret_cast<HTREEITEM>(parent);
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = wide.data();
    ins.item.lParam = static_cast<LPARAM>(param);
    if (has_children) {
      ins.item.mask |= TVIF_CHILDREN;
      ins.item.cChildren = 1;
    }
    return static_cast<item>(procs().SendMessageW(tree_, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  }
  void Expand(item it) override { procs().SendMessageW(tree_, TVM_EXPAND, TVE_EXPAND, static_cast<LPARAM>(it)); }
  void Select(item it) override { procs().SendMessageW(tree_, TVM_SELECTITEM, TVGN_CARET, static_cast<LPARAM>(it)); }

 private:
  HWND tree_;
};

// A copy runs, so a callback may replace or clear itself.
template <class Fn, class... Args>
void fire(const Fn& fn, Args&&... args) {
  if (!fn) return;
  Fn copy = fn;
  copy(std::forward<Args>(args)...);
}

// The encoding box exists only for a non-empty item list; tool widths pass through as given, and
// the layout maps zero or less to the default width.
detail::listChromeShape shapeOf(const Chrome& chrome) {
  detail::listChromeShape shape;
  for (const ToolButton& t : chrome.Tools) shape.toolWidths.push_back(t.Width);
  shape.encodings = !chrome.Encodings.empty();
  shape.search = chrome.Search;
  shape.status = chrome.Status;
  shape.folders = chrome.Folders;
  return shape;
}

}  // namespace

// Creation steps shared by the bare and the chromed window.
struct listWindowBuild {
  static Result<ListWindowPtr> list(const std::string& title, int32_t width, int32_t height,
                                    const std::vector<Column>& columns, std::shared_ptr<ListModel> model);
  static Error chrome(ListWindow& lw);
};

// The order matters: the list is registered in the map before it is subclassed, so the first
// header paint finds its ListWindow; columns are inserted before the flex column and its minimum
// are computed; the callbacks are set before the first layout.
Result<ListWindowPtr> listWindowBuild::list(const std::string& title, int32_t width, int32_t height,
                                            const std::vector<Column>& columns, std::shared_ptr<ListModel> model) {
  Result<WindowPtr> made = newWindowStyled(title, width, height, WS_OVERLAPPEDWINDOW, 0);
  if (!made) return made.error();
  // Scaled for a high DPI, the first size may pass a small screen: the
  // close box and the scroll bar would be out of reach.
  (*made)->fitWorkArea();
  auto lw = std::make_shared<ListWindow>();
  lw->win = *made;
  Window& w = *lw->win;
  lw->model = std::move(model);
  // Non-null only when the model also implements ListIconModel; only then does the list get the
  // shell image list and column 0 get icons.
  lw->icons = std::dynamic_pointer_cast<ListIconModel>(lw->model);
  lw->flexCol = -1;
  ListWindow* raw = lw.get();
  // Until the callbacks below hold it, a failure must take the window down.
  auto fail = [&w](Error err) -> Result<ListWindowPtr> {
    w.Close();
    return err;
  };

  Result<HWND> list = w.createChild("SysListView32", kListStyle, ListWindow::kListId);
  if (!list) return fail(list.error());
  lw->list = *list;
  Procs& p = procs();
  p.SendMessageW(lw->list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExStyle);
  lw->applyColors();
  {
    std::lock_guard<std::mutex> lock(listsMu);
    lists()[lw->list] = raw;
  }
  p.SetWindowSubclass(lw->list, listSubclassProc, kListSubclassId, 0);

  if (lw->icons) {
    // 0 means no image list was available; the list then shows no icons.
    if (uintptr_t images = detail::shellSmallImageList(); images != 0) {
      p.SendMessageW(lw->list, LVM_SETIMAGELIST, LVSIL_SMALL, static_cast<LPARAM>(images));
    }
  }

  const int dpi = DPIForWindow(w);
  for (size_t i = 0; i < columns.size(); i++) {
    const Column& c = columns[i];
    // Column text is passed to the control NUL-terminated, so an embedded NUL would cut the title;
    // it is rejected and the window closed.
    if (c.Title.find('\0') != std::string::npos) {
      return fail(Errorf("열 제목에 NUL 문자가 있다: %q", c.Title));
    }
    std::wstring wide = utf::ToWide(c.Title);
    LVCOLUMNW col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = c.Right ? LVCFMT_RIGHT : LVCFMT_LEFT;
    // baseWidths keeps the 96-DPI width so rescale can recompute each column for a new DPI.
    col.cx = detail::columnWidthAt(c.Width, dpi);
    col.pszText = wide.data();
    col.iSubItem = static_cast<int>(i);
    p.SendMessageW(lw->list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    lw->baseWidths.push_back(c.Width);
  }
  lw->columnCount = static_cast<int>(columns.size());
  // A negative index leaves every column at its set width, and fitFlexColumn then does nothing.
  lw->flexCol = detail::flexColumnOf(columns);
  lw->flexMin = detail::flexMinAt(dpi);

  // The callbacks keep the ListWindow until the window is destroyed.
  w.onThemeChanged = [lw] { lw->applyColors(); };
  w.onDPIChanged = [lw](int new_dpi) { lw->rescale(new_dpi); };
  w.onSize = [lw](int32_t cw, int32_t ch) { lw->layout(cw, ch); };
  w.onNotify = [lw](int32_t code, NMHDR* header) { return lw->notify(code, header); };
  // Children go after their parent's WM_DESTROY; the map must not outlive
  // the object it points to.
  w.onDestroy = [raw] {
    if (raw->list != nullptr) forgetList(raw->list);
  };
  RECT client{};
  p.GetClientRect(w.hwnd, &client);
  // Lays out once now with the client size the window already has, rather than waiting for the
  // next size change.
  lw->layout(client.right, client.bottom);
  return lw;
}

// Creates the chrome controls in order: tools, encoding, search, status, tree. The first failure
// returns at once, leaving the controls made so far for the caller to close with the window.
// Labels get id 0 except the status line, and each is registered with the band background.
Error listWindowBuild::chrome(ListWindow& lw) {
  Window& w = *lw.win;
  Procs& p = procs();
  const Chrome& chrome = lw.chrome;
  for (size_t i = 0; i < chrome.Tools.size(); i++) {
    // Tool i gets id kToolBase + i, which command maps back to the index passed to OnTool.
    Result<HWND> b = w.createChild("BUTTON", WS_TABSTOP, ListWindow::kToolBase + static_cast<int>(i));
    if (!b) return b.error();
    setWindowText(*b, chrome.Tools[i].Label);
    makeOwnerDrawn(*b);
    lw.tools.push_back(*b);
  }
  auto label = [&](const char* text, int id) -> Result<HWND> {
    Result<HWND> l = w.createChild("STATIC", kLabelStyle, id);
    if (!l) return l.error();
    setWindowText(*l, text);
    w.childBg[*l] = ColorRole::kBand;
    return *l;
  };
  if (!chrome.Encodings.empty()) {
    Result<HWND> l = label("인코딩", 0);
    if (!l) return l.error();
    lw.encodeLabel = *l;
    Result<HWND> box = w.createChild("COMBOBOX", kEncodeStyle, ListWindow::kEncodeId);
    if (!box) return box.error();
    lw.encode = *box;
    for (const std::string& item : chrome.Encodings) {
      const std::wstring wide = utf::ToWide(item);
      p.SendMessageW(lw.encode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    // Starts on the first item so the box never shows empty; CB_SETCURSEL sends no CBN_SELCHANGE,
    // so OnEncoding does not hear this choice.
    p.SendMessageW(lw.encode, CB_SETCURSEL, 0, 0);
    drawComboOurselves(lw.encode);
  }
  if (chrome.Search) {
    Result<HWND> l = label("검색", 0);
    if (!l) return l.error();
    lw.searchLabel = *l;
    Result<HWND> edit = w.createChild("EDIT", kSearchStyle, ListWindow::kSearchId);
    if (!edit) return edit.error();
    lw.search = *edit;
  }
  if (chrome.Status) {
    Result<HWND> l = label("", ListWindow::kStatusId);
    if (!l) return l.error();
    lw.status = *l;
  }
  if (chrome.Folders) {
    Result<HWND> t = w.createChild("SysTreeView32", kTreeStyle, ListWindow::kTreeId);
    if (!t) return t.error();
    lw.tree = *t;
    // Runs again because the call in list came before the tree existed.
    lw.applyColors();
  }
  return {};
}

Result<ListWindowPtr> NewListWindow(const std::string& title, int32_t width, int32_t height,
                                    const std::vector<Column>& columns, std::shared_ptr<ListModel> model) {
  return listWindowBuild::list(title, width, height, columns, std::move(model));
}

Result<ListWindowPtr> NewArchiveListWindow(const std::string& title, int32_t width, int32_t height,
                                           const std::vector<Column>& columns, std::shared_ptr<ListModel> model,
                                           const Chrome& chrome) {
  Result<ListWindowPtr> made = listWindowBuild::list(title, width, height, columns, std::move(model));
  if (!made) return made;
  ListWindowPtr lw = *made;
  // Must be stored before the build, which reads lw.chrome.
  lw->chrome = chrome;
  if (Error err = listWindowBuild::chrome(*lw)) {
    // The program ends on this error; a hidden half-built window would only
    // keep its loop alive.
    lw->win->Close();
    return err;
  }
  Window& w = *lw->win;
  // Set only for the chromed window: the bare window has no tools, search or encoding box and
  // keeps its default erase.
  w.onCommand = [lw](int32_t id, int32_t code) { lw->command(id, code); };
  w.onErase = [lw](HDC dc, const RECT& client) { return lw->erase(dc, client); };
  RECT client{};
  procs().GetClientRect(w.hwnd, &client);
  // Lays out again, now with the chrome in place.
  lw->layout(client.right, client.bottom);
  return lw;
}

// Uses the surface colour for both the background and the text background, so unselected rows and
// empty space match; onThemeChanged calls it again.
void ListWindow::applyColors() {
  const Palette& pal = currentPalette();
  Procs& p = procs();
  if (list != nullptr) {
    p.SendMessageW(list, LVM_SETBKCOLOR, 0, ToColorRef(pal.surface));
    p.SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, ToColorRef(pal.surface));
    p.SendMessageW(list, LVM_SETTEXTCOLOR, 0, ToColorRef(pal.text));
  }
  if (tree != nullptr) {
    p.SendMessageW(tree, TVM_SETBKCOLOR, 0, ToColorRef(pal.surface));
    p.SendMessageW(tree, TVM_SETTEXTCOLOR, 0, ToColorRef(pal.text));
  }
}

void ListWindow::SetCount(int n) {
  if (!win->Alive()) return;
  // A negative count is clamped to 0.
  procs().SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(n < 0 ? 0 : n), 0);
  // The vertical scroll bar may have come or gone with the rows.
  fitFlexColumn();
}

void ListWindow::RedrawAll() {
  if (!win->Alive()) return;
  const int count = model ? model->Count() : 0;
  // Only the rows on the page can show a change; some list controls walk
  // the range row by row, which at half a million rows takes seconds.
  Procs& p = procs();
  const auto top = static_cast<int>(p.SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  const auto page = static_cast<int>(p.SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  const int first = std::max(top, 0);
  // Example: top row 100, 30 rows per page and 120 rows give last = min(131, 119) = 119; with no
  // rows last is -1 and nothing is redrawn. The 64-bit sum keeps first + page + 1 from
  // overflowing.
  const int last = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(first) + std::max(page, 0) + 1, count - 1));
  if (first <= last) p.SendMessageW(list, LVM_REDRAWITEMS, static_cast<WPARAM>(first), last);
  // Invalidating the whole list also repaints the space below the last row.
  p.InvalidateRect(list, nullptr, TRUE);
  win->Repaint();
}

std::vector<int> ListWindow::SelectedRows() const {
  std::vector<int> rows;
  if (!win->Alive()) return rows;
  int at = -1;
  for (;;) {
    // Starting from -1 searches from the first row; each call continues after the previous index,
    // and -1 ends the walk, so rows come out ascending.
    at = static_cast<int>(procs().SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(at), LVNI_SELECTED));
    if (at < 0) break;
    rows.push_back(at);
  }
  return rows;
}

int ListWindow::SelectedCount() const {
  if (!win->Alive()) return 0;
  return static_cast<int>(procs().SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
}

void ListWindow::SetSortIndicator(int col, bool desc) {
  if (!win->Alive()) return;
  Procs& p = procs();
  auto header = reinterpret_cast<HWND>(p.SendMessageW(list, LVM_GETHEADER, 0, 0));
  if (header == nullptr) return;
  // A column out of range matches none, so every mark is cleared.
  const int sort_col = col >= 0 && col < columnCount ? col : -1;
  for (int i = 0; i < columnCount; i++) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    // A column whose format cannot be read is left as it is.
    if (!p.SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) continue;
    item.fmt = static_cast<int>(detail::sortFormat(static_cast<uint32_t>(item.fmt), i, sort_col, desc));
    p.SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
}

void ListWindow::UpdateToolState() {
  if (!win->Alive() || tools.empty()) return;
  const bool selected = SelectedCount() > 0;
  // Walks only as many buttons as both tools and chrome.Tools hold.
  for (size_t i = 0; i < tools.size() && i < chrome.Tools.size(); i++) {
    const bool on = selected || !chrome.Tools[i].NeedsSelection;
    procs().EnableWindow(tools[i], on ? TRUE : FALSE);
  }
}

void ListWindow::SetFolders(const std::string& label, const std::vector<TreeNode>& roots) {
  if (!win->Alive() || tree == nullptr) return;
  win32Tree control(tree);
  // Deleting the selected item reports a change to no item, which
  // treeNotify ignores; the root's selection then reports the empty path.
  pane_.Rebuild(control, label, roots);
  // Only after a rebuild does SelectFolderPath look into the pane.
  paneBuilt_ = true;
}

bool ListWindow::SelectFolderPath(const std::string& path) {
  if (!win->Alive() || tree == nullptr || !paneBuilt_) return false;
  win32Tree control(tree);
  return pane_.Select(control, path);
}

void ListWindow::SetStatus(const std::string& text) {
  if (!win->Alive() || status == nullptr) return;
  setWindowText(status, text);
}

void ListWindow::FocusList() {
  if (!win->Alive()) return;
  procs().SetFocus(list);
}

// Reads the width of every other column, leaving the flex slot at 0, and hands them with the
// list's client width and flexMin to fitFlexWidth to size the flex column. Count changes, layout
// and rescale all call it because each can change the client width or the other columns.
void ListWindow::fitFlexColumn() {
  if (columnCount == 0 || flexCol < 0 || list == nullptr) return;
  Procs& p = procs();
  std::vector<int32_t> widths(static_cast<size_t>(columnCount));
  for (int i = 0; i < columnCount; i++) {
    if (i != flexCol) widths[static_cast<size_t>(i)] = static_cast<int32_t>(p.SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0));
  }
  RECT client{};
  p.GetClientRect(list, &client);
  const int32_t w = detail::fitFlexWidth(widths, flexCol, client.right - client.left, flexMin);
  p.SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(flexCol), MAKELPARAM(w, 0));
}

// Resets every column to its scaled 96-DPI width, so a width the user dragged is replaced; a DPI
// below 1 falls back to the base DPI.
void ListWindow::rescale(int dpi) {
  if (dpi < 1) dpi = kBaseDPI;
  for (size_t i = 0; i < baseWidths.size(); i++) {
    procs().SendMessageW(list, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(detail::columnWidthAt(baseWidths[i], dpi), 0));
  }
  flexMin = detail::flexMinAt(dpi);
  fitFlexColumn();
}

// A minimised window gets no layout and its children keep their places. The search frame and tree
// frame are kept for erase, which paints the search border and the tree separator; the list goes
// last and then its flex column is refitted.
void ListWindow::layout(int32_t width, int32_t height) {
  const int dpi = win->scaler().dpi;
  const auto at = detail::layoutListWindow(width, height, dpi, shapeOf(chrome));
  if (!at) return;
  for (size_t i = 0; i < tools.size() && i < at->tools.size(); i++) move(tools[i], at->tools[i]);
  move(encodeLabel, at->encodeLabel);
  move(encode, at->encode);
  move(searchLabel, at->searchLabel);
  if (search != nullptr) {
    searchFrame = at->searchFrame;
    placeEditInBox(search, toRECT(searchFrame), ScaleLength(detail::kListSearchInset, dpi));
  }
  move(status, at->status);
  if (tree != nullptr) {
    treeFrame = at->treeFrame;
    move(tree, at->tree);
  }
  move(list, at->list);
  fitFlexColumn();
  // The bar, the frame and the separators are painted by erase.
  if (chrome.Search || !chrome.Encodings.empty() || chrome.Status || chrome.Folders) {
    procs().InvalidateRect(win->hwnd, nullptr, TRUE);
  }
}

// Returns the result and whether it was handled; false leaves the message to the window's default
// handling. Tree notifications are tried first, then only the list's own.
std::pair<LRESULT, bool> ListWindow::notify(int32_t code, NMHDR* header) {
  if (header == nullptr) return {0, false};
  if (treeNotify(code, header)) return {0, true};
  if (header->hwndFrom != list) return {0, false};
  switch (static_cast<UINT>(code)) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      LVITEMW& item = info->item;
      const int row = item.iItem, col = item.iSubItem;
      // A row outside the model's count (for example when the model shrank before SetCount) is
      // marked handled and left empty.
      if (!model || row < 0 || row >= model->Count()) return {0, true};
      if (item.mask & LVIF_TEXT) {
        // Writes at most cchTextMax units into the control's own buffer.
        detail::writeUTF16(model->Text(row, col), reinterpret_cast<char16_t*>(item.pszText), item.cchTextMax);
      }
      if (item.mask & LVIF_IMAGE) {
        // -1 means no icon; only column 0 of an icon model gets one.
        item.iImage = -1;
        if (icons && col == 0) {
          const auto [name, folder] = icons->IconFor(row);
          item.iImage = detail::shellIconIndex(name, folder);
        }
      }
      return {0, true};
    }
    case LVN_ITEMACTIVATE:
      fire(OnActivate, reinterpret_cast<NMITEMACTIVATE*>(header)->iItem);
      return {0, true};
    case LVN_COLUMNCLICK:
      fire(OnColumnClick, reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
      return {0, true};
    case LVN_ITEMCHANGED:
    // Both codes fire OnSelectionChange.
    case LVN_ODSTATECHANGED:
      // An owner-data list reports a range (Shift-click, Shift+arrow) only
      // with the second code; missing it would leave the tools stale.
      fire(OnSelectionChange);
      return {0, true};
    case NM_CUSTOMDRAW:
      return {customDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header)), true};
    default:
      return {0, false};
  }
}

// Asks for per-row notifications at the prepaint stage, then stripes unselected rows: row 3 takes
// the stripe colour, row 4 the surface colour. CDRF_NEWFONT makes the control use the colours set
// here.
LRESULT ListWindow::customDraw(NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      const auto row = static_cast<int>(draw->nmcd.dwItemSpec);
      const auto state = procs().SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED);
      // A selected row keeps the system's selection colours.
      if (state & LVIS_SELECTED) return CDRF_DODEFAULT;
      const Palette& pal = currentPalette();
      draw->clrTextBk = ToColorRef(row % 2 == 1 ? pal.stripe : pal.surface);
      draw->clrText = ToColorRef(pal.text);
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// Paints the whole header in the band colour first, covering the part beyond the last column. Each
// item is filled, given a right separator inset 4 pixels top and bottom and a bottom line, and has
// its text drawn 6 pixels in. With a sort state, for right = 200 the arrow takes 186 to 194 and
// the text ends at 182. Returning CDRF_SKIPDEFAULT stops the header drawing over it.
LRESULT ListWindow::headerDraw(NMCUSTOMDRAW* draw) {
  const Palette& pal = currentPalette();
  switch (draw->dwDrawStage) {
    case CDDS_PREPAINT:
      fillRect(draw->hdc, draw->rc, ToColorRef(pal.band));
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      const RECT r = draw->rc;
      fillRect(draw->hdc, r, ToColorRef(pal.band));
      fillRect(draw->hdc, RECT{r.right - 1, r.top + 4, r.right, r.bottom - 4}, ToColorRef(pal.line));
      fillRect(draw->hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, ToColorRef(pal.line));
      wchar_t title[128] = {};
      HDITEMW item{};
      item.mask = HDI_TEXT | HDI_FORMAT;
      item.pszText = title;
      item.cchTextMax = static_cast<int>(std::size(title));
      if (!procs().SendMessageW(draw->hdr.hwndFrom, HDM_GETITEMW, draw->dwItemSpec, reinterpret_cast<LPARAM>(&item))) {
        title[0] = L'\0';
      }
      // Forces a terminator in case the fetched title filled the buffer.
      title[std::size(title) - 1] = L'\0';
      const int sort = detail::sortStateOf(static_cast<uint32_t>(item.fmt));
      LONG text_right = r.right - 6;
      if (sort != 0) {
        drawSortArrow(draw->hdc, RECT{r.right - 14, r.top, r.right - 6, r.bottom}, sort > 0, pal.accent);
        text_right = r.right - 18;
      }
      UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
      // Right-aligned titles follow the header item's format.
      format |= (static_cast<uint32_t>(item.fmt) & detail::kHeaderRight) ? DT_RIGHT : DT_LEFT;
      drawText(draw->hdc, list, utf::FromWide(title), RECT{r.left + 6, r.top, text_right, r.bottom}, pal.textDim,
               format);
      return CDRF_SKIPDEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// Claims only the tree's selection changes and reports them handled even without OnFolder; an item
// whose parameter maps to no path fires nothing.
bool ListWindow::treeNotify(int32_t code, NMHDR* header) {
  if (tree == nullptr || header->hwndFrom != tree || code != static_cast<int32_t>(TVN_SELCHANGEDW)) return false;
  const auto* change = reinterpret_cast<const NMTREEVIEWW*>(header);
  // Deleting every item moves the selection to no item at all.
  if (change->itemNew.hItem == nullptr) return true;
  if (OnFolder) {
    if (auto path = pane_.PathOf(static_cast<intptr_t>(change->itemNew.lParam))) {
      fire(OnFolder, *path);
    }
  }
  return true;
}

void ListWindow::command(int32_t id, int32_t code) {
  const auto tool_count = static_cast<int32_t>(tools.size());
  // Only ids inside the created tools' range reach OnTool.
  if (id >= kToolBase && id < kToolBase + tool_count) {
    fire(OnTool, static_cast<int>(id - kToolBase));
  } else if (id == kSearchId && code == EN_CHANGE) {
    // Sends the whole current text on every edit change.
    if (OnSearch && search != nullptr) fire(OnSearch, windowText(search));
  } else if (id == kEncodeId && code == CBN_SELCHANGE && OnEncoding && encode != nullptr) {
    const auto index = static_cast<int>(procs().SendMessageW(encode, CB_GETCURSEL, 0, 0));
    // -1 means no item is selected, and nothing is fired.
    if (index >= 0) fire(OnEncoding, index);
  }
}

// Fills the whole client with the surface colour, then the top band when layout gives a bar, the
// status band with its top line, the search frame's fill and border, and the tree separator in the
// frame's last column, which the tree control leaves uncovered. Returns true so the window does no
// erase of its own.
bool ListWindow::erase(HDC dc, const RECT& client) {
  const Palette& pal = currentPalette();
  const Scaler s = win->scaler();
  fillRect(dc, client, ToColorRef(pal.surface));
  if (chrome.Search || !chrome.Encodings.empty()) {
    const int32_t bar = s(detail::kListBarHeight);
    fillRect(dc, RECT{0, 0, client.right, bar}, ToColorRef(pal.band));
    fillRect(dc, RECT{0, bar - 1, client.right, bar}, ToColorRef(pal.line));
  }
  if (chrome.Status) {
    const LONG top = client.bottom - s(detail::kListStatusHeight);
    fillRect(dc, RECT{0, top, client.right, client.bottom}, ToColorRef(pal.band));
    fillRect(dc, RECT{0, top, client.right, top + 1}, ToColorRef(pal.line));
  }
  if (chrome.Search) {
    fillRect(dc, toRECT(searchFrame), ToColorRef(pal.surface));
    frameRect(dc, toRECT(searchFrame), ToColorRef(pal.field));
  }
  if (tree != nullptr) {
    fillRect(dc, RECT{treeFrame.right - 1, treeFrame.top, treeFrame.right, treeFrame.bottom}, ToColorRef(pal.line));
  }
  return true;
}

}  // namespace qv::winui

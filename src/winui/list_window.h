// The archive list window: a virtual list-view control (the control stores
// no rows; it asks the model for each cell it paints) with, as the caller's
// Chrome chooses, tool buttons, an encoding box, a search box, a status line
// and a folder tree. The toolkit places, paints and routes them; what they
// mean is the caller's, through the callbacks. UI thread only.
//
// Ownership: the window's own callbacks hold the ListWindow until the window
// is destroyed, so the object the caller keeps stays valid; after that every
// operation does nothing. The model is shared with the caller.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "winui/folder_tree.h"
#include "winui/layout.h"
#include "winui/list_view.h"
#include "winui/window.h"

namespace qv::winui {

struct ToolButton {
  std::string Label;
  int32_t Width = 0;            // pixels at 96 DPI; 0 or less means 74
  bool NeedsSelection = false;  // disabled while no row is selected
};

struct Chrome {
  bool Search = false;                 // search label and edit box
  std::vector<std::string> Encodings;  // items of the encoding box; empty: no box
  bool Status = false;                 // status line
  std::vector<ToolButton> Tools;
  bool Folders = false;  // folder tree
};

class ListWindow;
using ListWindowPtr = std::shared_ptr<ListWindow>;

class ListWindow {
 public:
  // Control identifiers.
  static constexpr int kListId = 1, kSearchId = 10, kEncodeId = 11, kStatusId = 12, kTreeId = 13, kToolBase = 20;

  WindowPtr win;
  HWND list = nullptr;
  std::shared_ptr<ListModel> model;
  Chrome chrome;
  HWND search = nullptr, searchLabel = nullptr, encode = nullptr, encodeLabel = nullptr, status = nullptr;
  std::function<void(const std::string& text)> OnSearch;
  std::function<void(int index)> OnEncoding;
  std::function<void(int col)> OnColumnClick;
  std::function<void(int row)> OnActivate;
  std::function<void(int index)> OnTool;
  std::function<void()> OnSelectionChange;
  std::vector<HWND> tools;
  std::shared_ptr<ListIconModel> icons;
  int flexCol = -1;
  int32_t flexMin = detail::kFlexMinBase;
  int columnCount = 0;
  Rect searchFrame;
  HWND tree = nullptr;
  Rect treeFrame;
  std::function<void(const std::string& path)> OnFolder;
  std::vector<int32_t> baseWidths;

  ListWindow() = default;
  ListWindow(const ListWindow&) = delete;
  ListWindow& operator=(const ListWindow&) = delete;

  Window& window() const { return *win; }

  // Tells the control it has n rows; it repaints them all.
  void SetCount(int n);
  // Asks the model for its count, redraws every row, repaints the window.
  void RedrawAll();
  // Selected row indices, ascending.
  std::vector<int> SelectedRows() const;
  int SelectedCount() const;
  // The sort mark on col only (down when desc); a col out of range clears
  // every mark.
  void SetSortIndicator(int col, bool desc);

  // Enables every tool except those that need a selection while none is.
  void UpdateToolState();
  // Rebuilds the folder tree under a root item named label and selects the
  // root (OnFolder hears the empty path).
  void SetFolders(const std::string& label, const std::vector<TreeNode>& roots);
  // False without a tree or for a path the last SetFolders did not insert.
  bool SelectFolderPath(const std::string& path);
  void SetStatus(const std::string& text);
  void FocusList();

  // Internals the window's callbacks and the list's subclass use.
  void fitFlexColumn();
  void rescale(int dpi);
  void layout(int32_t width, int32_t height);
  std::pair<LRESULT, bool> notify(int32_t code, NMHDR* header);
  LRESULT headerDraw(NMCUSTOMDRAW* draw);
  void applyColors();
  LRESULT customDraw(NMLVCUSTOMDRAW* draw);
  bool treeNotify(int32_t code, NMHDR* header);
  void command(int32_t id, int32_t code);
  bool erase(HDC dc, const RECT& client);

 private:

  detail::treePane pane_;
  bool paneBuilt_ = false;
};

// The bare list window (columns at 96-DPI widths); not shown.
Result<ListWindowPtr> NewListWindow(const std::string& title, int32_t width, int32_t height,
                                    const std::vector<Column>& columns, std::shared_ptr<ListModel> model);
// The list window with its chrome; not shown. A control that cannot be made
// destroys the half-built window and returns the error.
Result<ListWindowPtr> NewArchiveListWindow(const std::string& title, int32_t width, int32_t height,
                                           const std::vector<Column>& columns, std::shared_ptr<ListModel> model,
                                           const Chrome& chrome);

}  // namespace qv::winui

// Reading and selecting the rows of a list view (SysListView32) that lives
// in another process. The list-view messages carry pointers, which the
// system does not marshal, so every LVITEMW and text buffer is placed in the
// target's own memory (VirtualAllocEx) and read back with
// ReadProcessMemory. Both processes are 64-bit, so the layouts agree.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace uiprobe {

struct ListRow {
  int index = 0;
  bool selected = false;
  std::vector<std::wstring> cells;  // one per header column
};

// Rows [first, first + limit) of the list (all when limit < 0); false when
// the target could not be opened or did not answer.
bool ReadListRows(HWND list, int first, int limit, std::vector<ListRow>* rows);

// Clears the selection, then selects (and focuses the first of) rows; an
// empty rows only clears. The list notifies its parent as a click would.
bool SelectListRows(HWND list, const std::vector<int>& rows);

// Selects row and double-clicks its middle (a posted WM_LBUTTONDBLCLK), as
// a user opens a row; the list tells its parent LVN_ITEMACTIVATE.
bool ActivateListRow(HWND list, int row);

}  // namespace uiprobe

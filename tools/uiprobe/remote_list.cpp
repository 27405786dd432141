/*
 * Reads and changes a list view owned by another process. It allocates one block in the target's
 * memory, writes an LVITEMW or RECT there, sends the list-view message with that remote address,
 * and reads the answer back. RemoteBlock owns the process handle and the allocation; send bounds
 * every message at 2 s so a hung target gives false. ReadListRows fetches each cell through the
 * block's text buffer. SelectListRows clears every row's state and then sets the requested rows.
 * ActivateListRow selects a row, asks for its label rectangle and posts a double-click at its
 * centre.
 */
#include "remote_list.h"

#include <commctrl.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>

namespace uiprobe {
namespace {

// kTextUnits counts wchar_t including the terminator; longer cell texts come back cut short by the
// list.
constexpr UINT kAnswerMs = 2000;
constexpr size_t kTextUnits = 1024;

// A block of the target process's memory: an LVITEMW followed by a text
// buffer. Released on every path by the destructor.
class RemoteBlock {
 public:
  // If opening or allocation fails, ok() is false and the destructor frees only what was obtained.
  explicit RemoteBlock(HWND list) {
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_ != nullptr) {
      base_ = static_cast<char*>(
          VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
  }
  ~RemoteBlock() {
    if (base_ != nullptr) VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;

  bool ok() const { return base_ != nullptr; }
  // These addresses belong to the target's address space: they are only passed in messages or to
  // Read/WriteProcessMemory, never dereferenced here.
  LVITEMW* item() const { return reinterpret_cast<LVITEMW*>(base_); }
  wchar_t* text() const { return reinterpret_cast<wchar_t*>(base_ + kTextOffset); }

  bool writeItem(const LVITEMW& item) {
    SIZE_T n = 0;
    return WriteProcessMemory(process_, base_, &item, sizeof item, &n) && n == sizeof item;
  }
  // The RECT goes to the same address as the item, so the block serves one request at a time.
  bool writeRect(const RECT& r) {
    SIZE_T n = 0;
    return WriteProcessMemory(process_, base_, &r, sizeof r, &n) && n == sizeof r;
  }
  bool readRect(RECT* r) {
    SIZE_T n = 0;
    return ReadProcessMemory(process_, base_, r, sizeof *r, &n) && n == sizeof *r;
  }
  // Reads the whole buffer and cuts it at the first null; wcsnlen bounds the length when there is
  // none.
  bool readText(std::wstring* out) {
    std::wstring buffer(kTextUnits, L'\0');
    SIZE_T n = 0;
    if (!ReadProcessMemory(process_, text(), buffer.data(), kTextUnits * sizeof(wchar_t), &n)) return false;
    buffer.resize(wcsnlen(buffer.c_str(), kTextUnits));
    *out = buffer;
    return true;
  }

 private:
  // The text starts at the next 16-byte boundary after the LVITEMW: a size of 88 would give offset
  // 96.
  static constexpr size_t kTextOffset = (sizeof(LVITEMW) + 15) / 16 * 16;
  static constexpr size_t kSize = kTextOffset + kTextUnits * sizeof(wchar_t);
  HANDLE process_ = nullptr;
  char* base_ = nullptr;
};

bool send(HWND hwnd, UINT msg, WPARAM w, LPARAM l, LRESULT* result) {
  DWORD_PTR r = 0;
  // The result is stored only when the call succeeds; a timeout or hung target returns false.
  if (!SendMessageTimeoutW(hwnd, msg, w, l, SMTO_ABORTIFHUNG, kAnswerMs, &r)) return false;
  if (result != nullptr) *result = static_cast<LRESULT>(r);
  return true;
}

// Falls back to one column when there is no header or it does not answer, so column 0 is always
// read.
int columnCount(HWND list) {
  LRESULT header = 0;
  if (!send(list, LVM_GETHEADER, 0, 0, &header) || header == 0) return 1;
  LRESULT n = 0;
  if (!send(reinterpret_cast<HWND>(header), HDM_GETITEMCOUNT, 0, 0, &n) || n < 1) return 1;
  return static_cast<int>(n);
}

// Row -1 applies the state to every item; LVM_SETITEMSTATE returns nonzero on success.
bool setState(HWND list, RemoteBlock& block, int row, UINT state, UINT mask) {
  LVITEMW item{};
  item.stateMask = mask;
  item.state = state;
  LRESULT r = 0;
  return block.writeItem(item) &&
         send(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.item()), &r) && r != 0;
}

}  // namespace

bool ReadListRows(HWND list, int first, int limit, std::vector<ListRow>* rows) {
  LRESULT count = 0;
  if (!send(list, LVM_GETITEMCOUNT, 0, 0, &count)) return false;
  RemoteBlock block(list);
  if (!block.ok()) return false;
  const int columns = columnCount(list);
  // With count 10: first 8 and limit 5 give end 10, and limit -1 reads every row; a negative first
  // starts at 0.
  const int end = limit < 0 ? static_cast<int>(count) : std::min(static_cast<int>(count), first + limit);
  for (int row = first < 0 ? 0 : first; row < end; ++row) {
    ListRow out;
    out.index = row;
    LRESULT state = 0;
    // LVM_GETITEMSTATE takes the mask directly in lParam, so no remote memory is needed.
    if (!send(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED, &state)) return false;
    out.selected = (state & LVIS_SELECTED) != 0;
    for (int col = 0; col < columns; ++col) {
      // Rewritten for each column because iSubItem changes.
      LVITEMW item{};
      item.iSubItem = col;
      item.pszText = block.text();
      item.cchTextMax = static_cast<int>(kTextUnits);
      if (!block.writeItem(item)) return false;
      // Any failure returns false; rows already pushed stay in *rows.
      if (!send(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.item()), nullptr)) {
        return false;
      }
      std::wstring text;
      if (!block.readText(&text)) return false;
      out.cells.push_back(text);
    }
    rows->push_back(std::move(out));
  }
  return true;
}

bool SelectListRows(HWND list, const std::vector<int>& rows) {
  RemoteBlock block(list);
  if (!block.ok()) return false;
  // State 0 under this mask clears the selection and focus of every row before the new ones are
  // set.
  if (!setState(list, block, -1, 0, LVIS_SELECTED | LVIS_FOCUSED)) return false;
  bool first = true;
  for (int row : rows) {
    const UINT state = LVIS_SELECTED | (first ? LVIS_FOCUSED : 0u);
    if (!setState(list, block, row, state, state)) return false;
    // Only the first listed row gets focus and is scrolled into view; the result is ignored.
    if (first) send(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE, nullptr);
    first = false;
  }
  return true;
}

bool ActivateListRow(HWND list, int row) {
  // Selecting also scrolls the row into view, so its rectangle below lies in the visible client
  // area.
  if (!SelectListRows(list, {row})) return false;
  RemoteBlock block(list);
  if (!block.ok()) return false;
  RECT r{};
  // LVM_GETITEMRECT reads left as the portion code, so LVIR_LABEL must reach the target before the
  // send; the list then overwrites the rectangle.
  r.left = LVIR_LABEL;
  LRESULT ok = 0;
  if (!block.writeRect(r) ||
      !send(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.item()), &ok) || ok == 0 ||
      !block.readRect(&r)) {
    return false;
  }
  // Client coordinates of the label's centre: a label spanning 20..120 by 40..57 gives (70, 48).
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at) != 0;
}

}  // namespace uiprobe

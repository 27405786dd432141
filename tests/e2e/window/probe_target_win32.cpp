// A small window for uiprobe's own tests: a virtual list view, an edit,
// two buttons and a status line that says what happened last, so the tests
// see uiprobe's reads and presses land. With --box KIND it shows only a
// message box (error or warning) and exits with the button's id; with
// --echo OUT ARG... it writes each ARG as the C runtime split them to OUT
// (UTF-8, one per line) and exits with 0.
// Closing the window ends the process with exit code 7.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kListId = 100, kEditId = 101, kPressId = 102, kStatusId = 103, kBoxId = 104;
// The same count sizes the names table, sets the virtual list's item count and bounds the row
// check in LVN_GETDISPINFOW.
constexpr int kRows = 5;
// Both are set in WM_CREATE and used by the helpers below afterwards.
HWND g_list = nullptr, g_status = nullptr;

// Cells that need the probe's escaping and its wide-text handling.
std::wstring cell(int row, int col) {
  static const wchar_t* names[kRows] = {L"가나다.txt", L"a\tb", L"back\\slash", L"줄\n바꿈", L" 앞 공백"};
  if (col == 0) return names[row];
  // Column 1 is (row + 1) * 1000, so row 2 gives "3000"; callers must pass a row from 0 to kRows -
  // 1.
  if (col == 1) return std::to_wstring((row + 1) * 1000);
  return L"열" + std::to_wstring(row);
}

void setStatus(const std::wstring& s) { SetWindowTextW(g_status, s.c_str()); }

void reportSelection() {
  std::wstring s = L"selected:";
  // Starting at -1 makes the search begin at the first item; each call returns the next selected
  // index, and -1 ends the loop, so rows 1 and 3 give "selected: 1 3".
  for (int i = -1; (i = ListView_GetNextItem(g_list, i, LVNI_SELECTED)) >= 0;) s += L" " + std::to_wstring(i);
  setStatus(s);
}

void create(HWND hwnd) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  // LVS_OWNERDATA makes the list virtual: it stores no text and asks the parent for each cell
  // through LVN_GETDISPINFOW.
  g_list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
                           10, 10, 460, 160, hwnd, reinterpret_cast<HMENU>(kListId), inst, nullptr);
  const wchar_t* titles[3] = {L"이름", L"크기", L"기타"};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 140;
    col.pszText = const_cast<wchar_t*>(titles[c]);
    ListView_InsertColumn(g_list, c, &col);
  }
  // A virtual list shows only as many rows as this count says.
  ListView_SetItemCountEx(g_list, kRows, 0);
  CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"처음", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 180, 300, 24, hwnd,
                  reinterpret_cast<HMENU>(kEditId), inst, nullptr);
  CreateWindowExW(0, L"BUTTON", L"누르기(&P)", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 320, 180, 90, 24, hwnd,
                  reinterpret_cast<HMENU>(kPressId), inst, nullptr);
  CreateWindowExW(0, L"BUTTON", L"상자", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 420, 180, 60, 24, hwnd,
                  reinterpret_cast<HMENU>(kBoxId), inst, nullptr);
  g_status = CreateWindowExW(0, L"STATIC", L"ready", WS_CHILD | WS_VISIBLE, 10, 214, 460, 20, hwnd,
                             reinterpret_cast<HMENU>(kStatusId), inst, nullptr);
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE:
      create(hwnd);
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      // break hands notifications from other controls to DefWindowProcW.
      if (header->idFrom != kListId) break;
      if (header->code == LVN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(lparam);
        if ((info->item.mask & LVIF_TEXT) != 0 && info->item.iItem >= 0 && info->item.iItem < kRows) {
          const std::wstring text = cell(info->item.iItem, info->item.iSubItem);
          // wcsncpy leaves no terminator when the text fills the buffer, so the next line cuts a
          // long cell to cchTextMax - 1 characters.
          wcsncpy(info->item.pszText, text.c_str(), static_cast<size_t>(info->item.cchTextMax));
          if (info->item.cchTextMax > 0) info->item.pszText[info->item.cchTextMax - 1] = L'\0';
        }
      } else if (header->code == LVN_ITEMACTIVATE) {
        setStatus(L"activated: " + std::to_wstring(reinterpret_cast<NMITEMACTIVATE*>(lparam)->iItem));
      } else if (header->code == LVN_ITEMCHANGED || header->code == LVN_ODSTATECHANGED) {
        reportSelection();
      }
      return 0;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wparam), code = HIWORD(wparam);
      if (id == kPressId && code == BN_CLICKED) {
        wchar_t text[256] = {};
        // Edit text longer than 255 characters is cut.
        GetDlgItemTextW(hwnd, kEditId, text, 256);
        setStatus(std::wstring(L"pressed: ") + text);
      } else if (id == kBoxId && code == BN_CLICKED) {
        // The returned button id appears in the status as a number.
        const int answer = MessageBoxW(hwnd, L"첫 줄\n둘째 줄", L"경고 상자", MB_OKCANCEL | MB_ICONWARNING);
        setStatus(L"box: " + std::to_wstring(answer));
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // The quit code 7 ends the message loop and becomes the exit code through m.wParam.
      PostQuitMessage(7);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The list view class must be registered before create() makes the list.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  if (argc >= 3 && std::wcscmp(argv[1], L"--echo") == 0) {
    FILE* out = _wfopen(argv[2], L"wb");
    if (out == nullptr) return 1;
    for (int i = 3; i < argc; ++i) {
      // A length of -1 converts the terminating NUL too, so n counts it and the string is already
      // terminated.
      const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
      std::string bytes(static_cast<size_t>(n), '\0');
      WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, bytes.data(), n, nullptr, nullptr);
      std::fprintf(out, "%s\n", bytes.c_str());
    }
    std::fclose(out);
    return 0;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"--box") == 0) {
    const bool error = std::wcscmp(argv[2], L"error") == 0;
    // The id of the pressed button becomes the exit code.
    return MessageBoxW(nullptr, L"상자 본문", L"시험 상자", MB_OK | (error ? MB_ICONERROR : MB_ICONWARNING));
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  // System-colour brushes are given as the colour index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"UiprobeTarget";
  if (RegisterClassW(&wc) == 0) return 1;
  HWND hwnd = CreateWindowExW(0, L"UiprobeTarget", L"uiprobe 시험 창", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500,
                              290, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    // IsDialogMessageW gives Tab navigation and the &P mnemonic; the messages it handles skip
    // translation and dispatch.
    if (IsDialogMessageW(hwnd, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return static_cast<int>(m.wParam);
}

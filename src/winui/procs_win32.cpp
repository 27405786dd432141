#include "winui/procs_win32.h"

#include <mutex>

namespace qv::winui {

namespace {

FARPROC Lookup(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module == nullptr ? nullptr : GetProcAddress(module, name);
}

template <class Fn>
void Fill(Fn& slot, const wchar_t* library, const char* name) {
  if (slot == nullptr) slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(Lookup(library, name)));
}

}  // namespace

Procs& procs() {
  static Procs table;
  static std::once_flag once;
  std::call_once(once, [] {
    Fill(table.ShellExecuteW, L"shell32.dll", "ShellExecuteW");
    Fill(table.CoInitializeEx, L"ole32.dll", "CoInitializeEx");
    Fill(table.SHGetFileInfoW, L"shell32.dll", "SHGetFileInfoW");
    Fill(table.GetOpenFileNameW, L"comdlg32.dll", "GetOpenFileNameW");
    Fill(table.CommDlgExtendedError, L"comdlg32.dll", "CommDlgExtendedError");
  });
  return table;
}

}  // namespace qv::winui

#include "winui/procs_win32.h"

#include <mutex>
#include <string>

namespace qv::winui {

namespace {

FARPROC Lookup(const wchar_t* library, const char* name) {
  // Only the system folder: a DLL of the same name beside the program or in
  // the working folder is never loaded. The manifest's activation context
  // still redirects comctl32 to version 6.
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
#define QV_WINUI_FILL(library, name) Fill(table.name, library, #name);
#define QV_WINUI_FILL_OPTIONAL(library, name, type) Fill(table.name, library, #name);
    QV_WINUI_REQUIRED_PROCS(QV_WINUI_FILL)
    QV_WINUI_OPTIONAL_PROCS(QV_WINUI_FILL_OPTIONAL)
#undef QV_WINUI_FILL
#undef QV_WINUI_FILL_OPTIONAL
  });
  return table;
}

Error RequireProcs() {
  const Procs& table = procs();
  std::string missing;
#define QV_WINUI_CHECK(library, name)          \
  if (table.name == nullptr) {                 \
    if (!missing.empty()) missing += ", ";     \
    missing += #name;                          \
  }
  QV_WINUI_REQUIRED_PROCS(QV_WINUI_CHECK)
#undef QV_WINUI_CHECK
  if (missing.empty()) return {};
  return Errorf("시스템 함수를 찾지 못했다: %s", missing);
}

}  // namespace qv::winui

#include <windows.h>
#include <shellapi.h>

#include "base/utf.h"
#include "winui/com_win32.h"
#include "winui/procs_win32.h"
#include "winui/shell_icons.h"

namespace qv::winui::detail {

namespace {

// Answers from the extension and attributes alone: no file is looked at.
constexpr UINT kIconFlags = SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON;
static_assert(kIconFlags == 0x4011);

class SystemShell : public ShellIconPort {
 public:
  uintptr_t smallImageList() override {
    auto* get_info = procs().SHGetFileInfoW;
    if (get_info == nullptr) return 0;
    SHFILEINFOW info{};
    return static_cast<uintptr_t>(get_info(L"a.txt", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, kIconFlags));
  }

  int querySysIcon(std::string_view name, uint32_t attributes) override {
    auto* get_info = procs().SHGetFileInfoW;
    if (get_info == nullptr) return -1;
    SHFILEINFOW info{};
    const std::wstring wide = utf::ToWide(name);
    if (get_info(wide.c_str(), attributes, &info, sizeof info, kIconFlags) == 0) return -1;
    return info.iIcon;
  }
};

IconCache& processCache() {
  static SystemShell shell;
  static IconCache cache(shell);
  return cache;
}

}  // namespace

uintptr_t shellSmallImageList() {
  // Shell icon handlers are COM objects; without COM on this thread the shell
  // may answer nothing. A failure here still lets the shell try.
  (void)EnsureCom();
  return processCache().imageList();
}

int shellIconIndex(std::string_view name, bool is_folder) {
  (void)EnsureCom();
  return processCache().iconIndex(name, is_folder);
}

}  // namespace qv::winui::detail

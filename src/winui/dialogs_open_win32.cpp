#include <windows.h>
#include <cderr.h>
#include <commdlg.h>

#include "base/utf.h"
#include "winui/dialogs_internal.h"
#include "winui/procs_win32.h"

namespace qv::winui::detail {

static_assert(sizeof(OPENFILENAMEW) == 152);
static_assert(kOpenFlags == (OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
                             OFN_EXPLORER | OFN_NODEREFERENCELINKS));
static_assert(kOpenMultiSelect == OFN_ALLOWMULTISELECT && kBufferTooSmall == FNERR_BUFFERTOOSMALL);

OpenAnswer askOpen(HWND owner, std::string_view title, bool multiple, std::span<const std::string> filter) {
  if (title.find('\0') != std::string_view::npos) return {};
  auto* open = procs().GetOpenFileNameW;
  auto* extended = procs().CommDlgExtendedError;
  if (open == nullptr || extended == nullptr) {
    return {{}, false, NewError("파일 열기 창을 찾지 못했습니다 (comdlg32)")};
  }
  const std::wstring wide_title = utf::ToWide(title);
  const std::u16string filter_text = openFilter(filter);
  std::vector<wchar_t> names(kOpenBufferUnits, L'\0');

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = reinterpret_cast<const wchar_t*>(filter_text.c_str());
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = names.data();
  dialog.nMaxFile = static_cast<DWORD>(names.size());
  dialog.lpstrTitle = wide_title.c_str();
  dialog.Flags = kOpenFlags | (multiple ? kOpenMultiSelect : 0);
  if (!open(&dialog)) {
    // Only a code of 0 is the user's cancel; a selection that did not fit,
    // or any other failure, is told to the user instead of vanishing.
    return {{}, false, openDialogError(extended())};
  }
  const OpenNames parsed =
      parseOpenFileNames(std::u16string_view(reinterpret_cast<const char16_t*>(names.data()), names.size()));
  // A dialog that filled the buffer without ending its answer cut a name.
  if (parsed.cut) return {{}, false, openDialogError(kBufferTooSmall)};
  if (parsed.paths.empty()) return {};
  return {parsed.paths, true, {}};
}

}  // namespace qv::winui::detail

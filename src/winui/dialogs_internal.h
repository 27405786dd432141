// The dialogs' portable pieces: the conflict buttons, the open dialog's
// filter text, flags and result buffer, its failure texts, and the password
// read out of the edit's UTF-16 text. Only src/winui and its tests include
// this header.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/error.h"
#include "base/secret.h"
#include "winui/dialogs.h"

namespace qv::winui::detail {

struct ConflictButton {
  int id;
  const char* text;
  int width;  // at 96 DPI
  ConflictChoice choice;
};

// In this order from the right edge leftwards.
inline constexpr std::array<ConflictButton, 3> conflictButtons = {{
    {32, "건너뛰기", 96, ConflictChoice::Skip},
    {33, "이름 바꿔 저장", 132, ConflictChoice::Rename},
    {31, "덮어쓰기", 96, ConflictChoice::Overwrite},
}};
inline constexpr int kApplyToAllId = 34;

// The open-file dialog.
inline constexpr uint32_t kOpenFlags = 0x18180C;       // hide read-only, keep the folder, must exist, explorer, no link following
inline constexpr uint32_t kOpenMultiSelect = 0x200;
inline constexpr size_t kOpenBufferUnits = 32768;
inline constexpr uint32_t kBufferTooSmall = 0x3003;   // FNERR_BUFFERTOOSMALL
inline constexpr const char* kAllFilesLabel = "모든 파일 (*.*)";
inline constexpr const char* kAllFilesPattern = "*.*";

// The filter as the dialog takes it: each text followed by a NUL, then one
// more NUL. A list that is empty or not made of pairs becomes the one pair
// for all files.
std::u16string openFilter(std::span<const std::string> filter);

// The dialog's answer buffer split into paths. Only whole texts count: a text
// that the buffer's end cuts short is no name at all, and `cut` says the
// dialog's answer did not fit.
struct OpenNames {
  std::vector<std::string> paths;
  bool cut = false;
};
OpenNames parseOpenFileNames(std::u16string_view buffer);

// The error for CommDlgExtendedError's code after the dialog answered false;
// empty for 0, which is the user's cancel.
Error openDialogError(uint32_t code);

// The password in the edit's UTF-16 text (up to its first NUL), as UTF-8
// bytes: surrogate pairs are joined, a lone surrogate becomes U+FFFD. Both
// buffers are overwritten with zeros afterwards, and so is every temporary
// copy; runes must hold at least as many elements as units.
Secret passwordFrom(std::span<char16_t> units, std::span<char32_t> runes);

#ifdef _WIN32
// The system's open-file dialog over owner (may be null); filter as for
// openFilter.
OpenAnswer askOpen(HWND owner, std::string_view title, bool multiple, std::span<const std::string> filter);

// Tests only: called with the edit and both buffers once the password has
// been read out of them (the edit emptied, the buffers wiped).
extern std::function<void(HWND edit, std::span<const char16_t> units, std::span<const char32_t> runes)>
    passwordReadHook;
#endif

// MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2: "no" is the preselected answer.
inline constexpr uint32_t kConfirmStyle = 0x134;

}  // namespace qv::winui::detail

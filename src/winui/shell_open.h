// Opening things with the Windows shell: the sentences for the shell's
// failure codes, a file with its associated program, and a page of the
// Settings app. The openers are Windows only; the texts and checks are
// portable.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::winui {

// The sentence for a failure code of ShellExecuteW (32 or less).
Error shellExecError(int code);

// Whether page is a Settings address ("ms-settings:" exactly, then anything).
Error checkSettingsPage(std::string_view page);

#ifdef _WIN32
// Opens the file with the program Windows associates with it; does not wait.
Error OpenWithShell(const std::string& path);
// Opens a Settings page given as an "ms-settings:" address; does not wait.
Error OpenSettingsPage(std::string_view page);
#endif

}  // namespace qv::winui

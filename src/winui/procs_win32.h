// The toolkit's table of system procedures: each is looked up by name in its
// system library (from the system folder only) on first use, so the
// programs start on every Windows version and tests can put fakes in place.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <commdlg.h>
#include <objbase.h>

namespace qv::winui {

struct Procs {
  decltype(&::ShellExecuteW) ShellExecuteW = nullptr;
  decltype(&::CoInitializeEx) CoInitializeEx = nullptr;
  decltype(&::SHGetFileInfoW) SHGetFileInfoW = nullptr;
  decltype(&::GetOpenFileNameW) GetOpenFileNameW = nullptr;
  decltype(&::CommDlgExtendedError) CommDlgExtendedError = nullptr;
};

// The process's table, filled on first use. Entries a test set stay.
Procs& procs();

}  // namespace qv::winui

// The per-user Explorer registration of the window program: context-menu
// verbs for files and folders, extract verbs limited to archive extensions,
// one ProgID per extension, an Applications entry, the default-apps
// capabilities, and the Backup record that lists what the registration made,
// so that removal deletes exactly that. Everything lives under
// HKEY_CURRENT_USER; no existing association is replaced.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shellreg/registry.h"
#include "vfs/fs.h"

namespace qv::shellreg {

// The default extension list of `qvl shell`: every extension of the table of
// archive kinds, in its order.
extern const std::vector<std::string> DefaultExts;

struct Options {
  std::string ExePath;            // empty: the running program (Register only)
  std::vector<std::string> Exts;  // "zip", ".ZIP" and ".zip" name one extension
  std::string Root;               // classes root
  std::string BackupRoot;         // key of the Backup record
  std::string CapabilitiesRoot;   // key of the capabilities
  std::string RegisteredAppsRoot; // key that lists registered applications
  std::string OnlyFrom;           // Unregister: the folder whose program may undo; empty = any

  std::string root() const { return Root.empty() ? "Software\\Classes" : Root; }
  std::string backupRoot() const { return BackupRoot.empty() ? "Software\\quorvelin\\Backup" : BackupRoot; }
  std::string capabilitiesRoot() const {
    return CapabilitiesRoot.empty() ? "Software\\quorvelin\\Capabilities" : CapabilitiesRoot;
  }
  std::string registeredAppsRoot() const {
    return RegisteredAppsRoot.empty() ? "Software\\RegisteredApplications" : RegisteredAppsRoot;
  }
};

// A registration made by a copy of the program in another folder.
class ForeignError final : public ErrorNode {
 public:
  ForeignError(std::string registered, std::string scope)
      : Registered(std::move(registered)), Scope(std::move(scope)) {}
  std::string Message() const override;

  std::string Registered;  // the program path in the record
  std::string Scope;       // the folder that was allowed to undo
};

struct StatusInfo {
  bool registered = false;
  std::string exe_path;
  size_t created_keys = 0;
};

// Writes the whole layout and the Backup record, replacing any earlier
// registration first. All or nothing: on failure what it wrote is undone.
Error Register(Registry& reg, vfs::FileSystem& fs, const Options& opts);
// Undoes the recorded registration; nothing recorded is no error.
Error Unregister(Registry& reg, const Options& opts);
// Whether a Backup record exists, its program path and how many keys it made.
Result<StatusInfo> Status(Registry& reg, const Options& opts);
// True when the registered-applications value names our capabilities and
// they associate at least one extension.
Result<bool> DefaultsRegistered(Registry& reg, const Options& opts);

#ifdef _WIN32
// Opens the Settings app's default-apps page at our entry.
Error OpenDefaultAppsPage();
#endif

}  // namespace qv::shellreg

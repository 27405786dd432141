// What the archive list window does with its archive: extract, test and
// open members (without changing the archive), and add, drop and delete
// members (rewriting it). Each runs the engine under a modal progress window
// over the list window and ends with a notice on the status line.
//
// The actions reach dialogs, boxes, the modal job and the shell only
// through listDesktop, so they run natively against a recording fake; the
// window program backs it with the toolkit (list_desktop_win32.h). UI
// thread only: the engine itself runs on the modal job's worker, which gets
// copies of everything it needs and never touches the controller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "quorvelin/job_runner.h"
#include "quorvelin/list_controller.h"
#include "quorvelin/engine_port.h"
#include "vfs/fs.h"

namespace qv::quorvelin {

// The open-files dialog's answer: the chosen paths when OK; not OK without
// an error is the user's cancel, an error a failure of the dialog.
struct openFilesAnswer {
  std::vector<std::string> Paths;
  bool OK = false;
  Error Err;
};

// The desktop as the list window's actions use it: every question and box
// is owned by the list window.
class listDesktop {
 public:
  virtual ~listDesktop() = default;

  // The password dialog; nothing when cancelled.
  virtual std::optional<Secret> AskPassword(const std::string& title, const std::string& message) = 0;
  // Yes or no, no preselected; true only for yes.
  virtual bool Confirm(const std::string& title, const std::string& text) = 0;
  // The open-file dialog for several files of any kind.
  virtual openFilesAnswer AskOpenFiles(const std::string& title) = 0;
  // A message box that stays until dismissed; kind is kBoxError or
  // kBoxWarning.
  virtual void ShowBox(const std::string& title, const std::string& text, int kind) = 0;
  // The work under a modal progress window over the list window
  // (runModalJob); the list window takes no input meanwhile.
  virtual outcome RunModalJob(std::string_view label, std::string_view action, const jobFunc& work) = 0;
  // Opens a file with the program associated with its type; does not wait.
  virtual Error OpenWithShell(const std::string& path) = 0;

  // What the actions run on: the engine and the file system (for the
  // window's temporary folder). The real ones unless a test swaps them.
  virtual Engine& engine() { return RealEngine(); }
  virtual vfs::FileSystem& fs() { return vfs::Default(); }
};

// A tool button: 0 extract, 1 test, 2 add, 3 delete; others do nothing.
void onTool(listView& view, listDesktop& desk, int index);
// A row double-clicked or Enter: a folder row is entered, a file row opened
// with its associated program.
void onActivate(listView& view, listDesktop& desk, int row);
// Files dropped onto the window (at least one path).
void dropFiles(listView& view, listDesktop& desk, const std::vector<std::string>& paths);
// Once the window shows a listing that stopped at damage: a warning box
// says how much was read and where the reader stopped; otherwise nothing.
void announceDamage(listView& view, listDesktop& desk);

}  // namespace qv::quorvelin

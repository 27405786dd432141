// What the archive list window does with its archive: extract, test and
// open members (without changing the archive), and add, drop and delete
// members (rewriting it). Each runs the engine under a modal progress window
// over the list window and ends with a notice on the status line.
//
// The actions reach dialogs, boxes, the modal job and the shell only
// through listDesktop, so they run natively against a recording fake; the
// window program backs it with the toolkit. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "quorvelin/list_controller.h"

namespace qv::quorvelin {

// The desktop as the list window's actions use it.
class listDesktop {
 public:
  virtual ~listDesktop() = default;
};

// A tool button: 0 extract, 1 test, 2 add, 3 delete; others do nothing.
void onTool(listView& view, listDesktop& desk, int index);
// A row double-clicked or Enter: a folder row is entered, a file row opened
// with its associated program.
void onActivate(listView& view, listDesktop& desk, int row);
// Files dropped onto the window (at least one path).
void dropFiles(listView& view, listDesktop& desk, const std::vector<std::string>& paths);

}  // namespace qv::quorvelin

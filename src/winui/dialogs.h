// The questions the window program asks its user, each through one call that
// returns when the user has answered: a password, what to do with a file that
// already exists, which files to open, and yes or no before something is
// overwritten or deleted. All of them run on the UI thread; other threads ask
// through a window's Post and wait for the answer themselves.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace qv::winui {

// The three lines of the conflict dialog: the entry's path, the file on disk
// and the entry in the archive.
struct ConflictInfo {
  std::string Path;
  std::string Existing;
  std::string Incoming;
};

// What to do with an entry whose target exists.
enum class ConflictChoice { Skip = 0, Overwrite = 1, Rename = 2 };

// The open-file dialog's answer: the chosen paths in the dialog's order when
// OK. Not OK with no error is the user's cancel; an error is a failure of the
// dialog (such as a selection too large for its buffer) for the caller to
// show.
struct OpenAnswer {
  std::vector<std::string> Paths;
  bool OK = false;
  Error Err;
};

}  // namespace qv::winui

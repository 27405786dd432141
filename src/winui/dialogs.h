// The questions the window program asks its user, each through one call that
// returns when the user has answered: a password, what to do with a file that
// already exists, which files to open, and yes or no before something is
// overwritten or deleted. All of them run on the UI thread; other threads ask
// through a window's Post and wait for the answer themselves.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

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

#ifdef _WIN32
class Window;

// The password dialog over owner (may be null): the password as UTF-8 bytes
// (perhaps empty) when confirmed, nothing when cancelled or when the dialog
// could not be built. The edit is emptied and every buffer wiped before it
// returns; the caller owns the Secret.
std::optional<Secret> AskPassword(Window* owner, const std::string& title, const std::string& message);

// The conflict dialog over owner: the choice and whether it applies to the
// rest. Esc, the close box or a dialog that could not be built answer
// (skip, false).
std::pair<ConflictChoice, bool> AskConflict(Window& owner, const std::string& title, const ConflictInfo& info);

// The system's open-file dialog for one file; filter is label, pattern, ...
// (anything else means all files).
OpenAnswer AskOpenFile(Window* owner, const std::string& title, std::span<const std::string> filter);
// The same for several files of any kind.
OpenAnswer AskOpenFiles(Window* owner, const std::string& title);

// Yes or no in a warning box with "no" preselected; true only for yes. A
// text holding a NUL answers false without asking.
bool Confirm(Window* owner, const std::string& title, const std::string& text);
#endif

}  // namespace qv::winui

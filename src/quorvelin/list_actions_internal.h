// The steps of the list window's actions, for list_actions.cpp,
// list_updates.cpp and their tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/results.h"
#include "quorvelin/list_actions.h"

namespace qv::quorvelin::detail {

// The title of every box the actions show.

// What the selected rows stand for. rows: some row was selected, so an
// empty path list means "nothing", never "the whole archive".
struct selection {
  bool rows = false;
  std::vector<std::string> paths;  // each non-empty path once, in row order

  // Nothing selected: the action covers the whole archive.
  bool whole() const { return !rows; }
};

// The archive paths under the selected rows (rows ascending, each row's
// PathsUnder), each non-empty path once at its first occurrence.
selection selectedPaths(listView& view);

// Makes sure a password is known when the archive needs one: asks once per
// window, owned by the list window. False when the user cancelled.
bool ensurePassword(listView& view, listDesktop& desk);

// The extraction's destination for an archive path: its folder, or empty
// (the engine's working folder) for "." or a bare name.
std::string archiveFolder(const std::string& archive_path);

// The window's folder for opened members, made on first use: "quorvelin-"
// and a random decimal number in the system's temporary folder, made so that
// an existing folder of that name is never taken over.
Result<std::string> tempDir(listView& view, vfs::FileSystem& fs);

// What an extraction or test is to pick, as the job re-resolves it: the
// paths of the selected entries as the controller's reader listed them, with
// each entry's Ref, so that a listing under another name encoding can name
// the same entries.
struct pickedPath {
  std::string path;
  std::vector<int64_t> refs;  // the entries listed under that path
};
using pick = std::vector<pickedPath>;
pick pickOf(const listView& view, const std::vector<std::string>& paths);

// The exact paths to hand the engine: the pick itself without a chosen
// encoding; with one, the same entries (by Ref) as a listing under that
// encoding names them. Never empty for a non-empty pick.
Result<std::vector<std::string>> resolvePick(const Context& ctx, Engine& engine, const std::string& archive_path,
                                             const std::string& encoding, const Secret& password, const pick& p);

// One extraction under the modal progress window. With memberPath set, the
// Dest of that member's "ok" event comes back through memberDest.
struct extractRun {
  app::ExtractResult result;
  std::string memberDest;
  bool memberOK = false;
  bool passwordRefused = false;  // the window's password was refused (and is now forgotten)
};
extractRun runExtract(listView& view, listDesktop& desk, const std::string& label, const std::string& action,
                      app::ExtractOptions options, const pick& p, bool member_only);

void extractSelected(listView& view, listDesktop& desk);
void testSelected(listView& view, listDesktop& desk);
void openMember(listView& view, listDesktop& desk, int row);

void addFiles(listView& view, listDesktop& desk);
void deleteSelected(listView& view, listDesktop& desk);
// Closes the reader, runs the update under the modal window, reopens the
// archive and says what changed. Returns the engine's result.
app::UpdateResult runUpdate(listView& view, listDesktop& desk, const std::string& action, app::UpdateOptions options);
// Opens the archive again (with the window's password) and reloads the
// model and the tree: the list shows the top folder.
Error reopenArchive(listView& view, listDesktop& desk);

}  // namespace qv::quorvelin::detail

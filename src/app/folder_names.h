// The folders of one extraction run's members, kept apart where the platform
// joins them: a member whose path reaches, through a short (8.3) alias, a
// folder that an earlier member reached under a different long name gets a
// folder of its own, numbered as the rename policy numbers, rather than
// putting its file among the other member's. Folders whose names differ only
// in case stay one folder, as they are on Windows: archives made there
// routinely spell one folder in several cases, and every archiver there
// merges them. Decided by the folder's identity; only a path with an element
// shaped like a short alias is looked at, so a sound archive costs nothing.
//
// Internal to the engine. Shared by the workers of one run; its own lock.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/layout_internal.h"
#include "base/result.h"
#include "vfs/fs.h"
#include "vfs/rollback.h"
#include "vfs/safejoin.h"

namespace qv::app::detail {

class FolderNames {
 public:
  FolderNames(vfs::FileSystem& fs, NameNumbers& numbers) : fs_(fs), numbers_(numbers) {}

  // Moves `joined` (its Path and Rel) out of every folder that its
  // alias-shaped elements reach although `dirs` reached it first under
  // another name, into the numbered folder given to that spelling (the same
  // for every member that spells it so). The last element counts when the
  // member is itself a folder. Answers the notes of the folders numbered now.
  qv::Result<std::vector<std::string>> Separate(vfs::JoinResult& joined, bool is_folder, vfs::Dirs& dirs);

  // The numbered folders given so far, for the clean-up of a failed run.
  std::vector<std::string> Given() const;

 private:
  vfs::FileSystem& fs_;
  NameNumbers& numbers_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> given_;  // folded folder below the root -> its numbered one
  std::vector<std::string> givenPaths_;
};

}  // namespace qv::app::detail

// One name, one member: the names one walk of the inputs has given, each
// with the file it came from. The same file met again under its name (an
// input given twice, "a/./b" beside "a/b", a folder beside a folder inside
// it) is taken once. Anything else that would stand under a taken name
// refuses the run: two different files, a file and a folder, or a member
// below a file's name; extracting such an archive would lose one of them.
// Names compare as the update compares members: cleaned, byte for byte, or
// without regard to case where the file system folds it.
//
// Internal to the engine; one walk's own, on one thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "vfs/file.h"

namespace qv::app::detail {

class WalkNames {
 public:
  // One walked file or folder: the path it was found at, what its record
  // said of its identity, and whether it is a folder.
  struct Source {
    std::string path;
    vfs::FileId id;
    bool dir = false;
  };
  // The identity of a path whose record had none (a Windows listing).
  using Identify = std::function<vfs::FileId(const std::string& path)>;

  explicit WalkNames(Identify identify) : identify_(std::move(identify)) {}

  // True when `name` (an in-archive name, cleaned here) is new and now
  // taken by src; false when src is what already took it. A name that
  // another file or folder took fails with ErrSameName, naming both paths.
  qv::Result<bool> Take(const std::string& name, Source src);
  // Forgets every name, for a new walk that compares names as given.
  void Reset(bool fold_case) {
    taken_.clear();
    fold_ = fold_case;
  }

 private:
  bool same(Source& a, Source& b) const;

  Identify identify_;
  bool fold_ = false;
  // By name key; each with the name as first taken.
  struct Taken {
    std::string name;
    Source src;
  };
  std::map<std::string, Taken, std::less<>> taken_;
};

}  // namespace qv::app::detail

// The files one extraction run has written, by the name under which the
// file system finds them, each with the member that wrote it. Where the file
// system ignores case, a member whose target differs from an earlier one's
// only in case ("readme.txt", "README.TXT") finds that member's file in its
// place: a clash between two members of the archive, which says more than
// "the file already exists" of a file the user never had.
//
// Internal to the engine. Shared by the workers of one run; its own lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"

namespace qv::app::detail {

// Two members of the archive that the file system takes as one name.
extern const Error errMemberClash;

class WrittenNames {
 public:
  // fold_case: the output's file system finds names without regard to
  // case. Without it nothing is kept: no two spellings meet.
  explicit WrittenNames(bool fold_case) : fold_(fold_case) {}

  // The run wrote member's data to the file at target.
  void Add(const std::string& target, const std::string& member);
  // The member that this run wrote the file found at `target` for, when it
  // wrote it under another spelling.
  std::optional<std::string> SpelledOtherwise(const std::string& target) const;

 private:
  struct Written {
    std::string target;
    std::string member;
  };

  const bool fold_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Written> byKey_;
};

// What a write of `member` to `target` ends with: `err` as it is, unless it
// is (or wraps) the existing-file error and the file there is one this run
// wrote for another member under another spelling; then a skip that names
// both members.
Error memberClashOr(const WrittenNames& written, const std::string& target, const std::string& member, const Error& err);

}  // namespace qv::app::detail

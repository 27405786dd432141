// The files one extraction run has written, each with the member that
// wrote it, so that every member of the archive ends as a file of its own:
// a later member of exactly the same name finds the file the earlier one got
// (the later copy is the one the archive means), and a member whose target
// turns out to be a file the run wrote for a member of another name (a name
// the path rules rewrote, case folded, a short alias) is told apart from a
// file the user had before the run. A file is known by its identity (device
// and file number), not by a spelling, since the file system may reach one
// file under several; only where it tells no identity, by its spelling.
//
// Internal to the engine. Shared by the workers of one run; its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/entry.h"
#include "vfs/fs.h"

namespace qv::app::detail {

// Why a member was written under a name of its own: its name and an earlier
// member's differ only in case, on a file system that does not tell case
// apart; or they differ in another way that makes them one name here
// (characters the name rules replace, a short alias).
inline constexpr std::string_view kMemberClash =
    "아카이브의 두 항목이 대소문자를 가리지 않는 이 파일 시스템에서 같은 파일이 된다";
inline constexpr std::string_view kMemberAlias = "아카이브의 두 항목이 이 시스템에서 같은 파일 이름이 된다";
// The note of a member whose file replaced the one the run wrote for an
// earlier member of the same name.
inline constexpr std::string_view kReplacedCopy =
    "아카이브에 같은 이름의 항목이 또 있어 앞선 항목의 파일을 이 항목으로 바꿨다";

class WrittenNames {
 public:
  explicit WrittenNames(vfs::FileSystem& fs);

  // The run wrote `member` (an entry of the listing, which outlives the
  // run) to the file at target, whose identity is `id` when the caller knows
  // it (else it is looked up); numbered: under a numbered name of its own.
  void Add(const std::string& target, const archive::Entry& member, vfs::FileId id, bool numbered);
  // The member whose file the run wrote at `target`, under whatever
  // spelling; null for a file the run did not write.
  const archive::Entry* Owner(const std::string& target) const;
  // Where the run wrote the last member of this member's name
  // (archive::CleanMemberPath: two members of one such name are copies of
  // one file) when that went under a numbered name; the copies that went
  // to their own name are found there by Owner.
  std::optional<std::string> NumberedCopy(const archive::Entry& member) const;

 private:
  struct IdHash {
    size_t operator()(const vfs::FileId& id) const { return std::hash<uint64_t>{}(id.Index * 31 + id.Device); }
  };
  struct IdEqual {
    bool operator()(const vfs::FileId& a, const vfs::FileId& b) const {
      return a.Device == b.Device && a.Index == b.Index;
    }
  };
  // The key of a target whose identity the file system does not tell.
  std::string SpellingKey(const std::string& target) const;

  vfs::FileSystem& fs_;
  const bool fold_;
  mutable std::mutex mu_;
  // A pointer a file: what the run keeps of each file it wrote.
  std::unordered_map<vfs::FileId, const archive::Entry*, IdHash, IdEqual> byId_;
  std::unordered_map<std::string, const archive::Entry*> bySpelling_;
  std::unordered_map<std::string, std::string> numbered_;  // clean member name -> target
};

// The note of a member written under a name of its own because its target
// is the file the run wrote for `first`: why, and the name it got.
std::string clashNote(const std::string& first, const std::string& member, const std::string& renamed);

}  // namespace qv::app::detail

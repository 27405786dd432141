// A FileSystem for tests: forwards every call to a real one, and makes
// chosen calls fail. Rules name an operation, optionally a piece of the path,
// and which matching call fails (the nth from when the rule was added, or
// every one from then on). The free-space answer can be replaced, files can
// be made unwritable to the user or unreplaceable in their folder, the Mark
// of the Web can be kept in memory as a stream that moves with its file, and
// a test can act when a lock is found taken.
//
// Safe from several threads; rules and counters are under one mutex.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vfs/fs.h"

namespace qv::vfs::testing {

enum class Op {
  kOpen, kStat, kLstat, kReadDir, kMkdir, kRemove, kRemoveDir, kRename, kAttributes, kSetAttributes,
  kSetFileMeta, kSetPathMeta, kDiskFree, kRandom, kGetwd,
  kReadZone, kWriteZone, kCopyAccess, kSetNewFileAccess, kMayWrite, kIdentity, kLock,
  kRead, kWrite, kSync, kClose,  // on files opened through this FileSystem; a kRead rule whose
                                 // error is io::ErrEOF makes the file end there, as if it shrank
  kSparse,                       // File::SetSparse, on files opened through this FileSystem
};

// What an injected failure returns unless a rule names another error.
extern const Error ErrInjected;  // "injected failure"

class FaultFS final : public FileSystem {
 public:
  explicit FaultFS(FileSystem& base = Default()) : base_(base) {}

  // The nth call of op (1-based, counted from now) whose path contains
  // `match` fails with err.
  void FailNth(Op op, int nth, std::string match = "", Error err = ErrInjected);
  // Every such call from now on fails.
  void FailAlways(Op op, std::string match = "", Error err = ErrInjected);
  void ClearFaults();
  // Calls of op so far (failed ones included).
  int Calls(Op op) const;
  // Replaces the platform's free-space answer.
  void SetDiskFree(std::function<qv::Result<int64_t>(const std::string&)> fn);
  // Replaces the platform's answer of ReadZone (a file's Mark of the Web).
  void SetZone(std::function<qv::Result<std::string>(const std::string&)> fn);
  // Replaces the platform's path limits, so that a test reaches them with
  // short names.
  void SetLimits(PathLimits limits);
  // MayWrite answers no for paths containing `match`, as for a file the
  // user may not write (which a test running as root cannot make).
  void DenyWrite(std::string match);
  // MayReplace answers `why` for paths containing `match`: a folder the
  // user may not write, or a sticky one, which a test running as root
  // cannot make.
  void BlockReplace(std::string match, ReplaceBlock why);
  // Keeps each file's Mark of the Web in memory, as a stream of the file:
  // ReadZone and WriteZone use it (SetZone's answer still comes first for
  // reads), Remove drops it, and every move (Rename, RenameNoReplace,
  // ReplaceKeeping) carries the moved file's own mark and drops the
  // replaced file's, as a plain move does where the platform's replace
  // cannot keep streams.
  void ModelZones();
  // Runs fn (outside the lock, on the calling thread) after each TryLock
  // that reached the platform, with whether it took the lock, before the
  // answer is returned: a test releases or takes a lock, replaces the file,
  // or cancels, at that moment of the run.
  void OnTryLock(std::function<void(const std::string&, bool taken)> fn);

  // Replaces the platform's answer of KeepsHoles, for every folder.
  void SetKeepsHoles(bool keeps);
  // Regular files whose path contains `match` claim `size` bytes in Stat,
  // Lstat, ReadDir and File::Stat, whatever they hold: a kernel settings
  // file that says 4,096 bytes and gives a few.
  void ClaimSize(std::string match, int64_t size);
  // The size claimed for path, if any.
  std::optional<int64_t> Claimed(const std::string& path) const;
  // Paths containing `match` report `id` as their identity in Stat, Lstat,
  // ReadDir and File::Stat: two files that are one, as hard links are.
  void SetIdentity(std::string match, FileId id);
  // Listings report no identity, as a Windows folder listing does.
  void ListWithoutIdentity();
  // Stat, Lstat, ReadDir and File::Stat report each file as the Windows
  // side does (win::infoFromRaw): attributes and times, the read-only flag
  // where the owner may not write, and no permission bits.
  void RecordsAsWindows();
  // The info as this FileSystem reports it for path.
  void Adjust(const std::string& path, FileInfo& info) const;
  // Runs fn (outside the lock, on the calling thread) before every call of
  // op whose path contains `match`, failing or not: a test changes the
  // file system there, each time the run comes to that step.
  void BeforeEach(Op op, std::string match, std::function<void(const std::string&)> fn);
  // Runs fn (outside the lock, on the calling thread) each time a rule makes
  // a call fail, before the failure is returned: a test changes the file
  // system there, at that moment of the run.
  void OnFault(std::function<void(Op, const std::string&)> fn);

  // Answers as a file system that finds names without regard to (ASCII)
  // case, over a real one that does not: Open, Stat, Lstat, ReadDir and
  // ListedName find an element that no file has as written under the
  // spelling its folder lists, ListedName answers that spelling, and
  // Limits says that names fold.
  void FoldCase();
  // With FoldCase: an element spelled `alias` (in any case) that no file has
  // finds the file `name` of the same folder, as a short name does (Windows'
  // "LONGFI~1.TXT" for "longfilename.txt").
  void Alias(std::string alias, std::string name);

  // Consulted by the files this FileSystem opened; an error to return, or none.
  Error Check(Op op, const std::string& path);

  qv::Result<FilePtr> Open(const std::string& path, OpenMode mode, uint32_t perm) override;
  qv::Result<FileInfo> Stat(const std::string& path) override;
  qv::Result<FileInfo> Lstat(const std::string& path) override;
  qv::Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  qv::Result<std::string> ListedName(const std::string& path) override;
  Error Mkdir(const std::string& path) override;
  Error Remove(const std::string& path) override;
  Error RemoveDir(const std::string& path) override;
  // Counted and matched as kRemoveDir, against the root and names joined.
  Error RemoveDirBelow(const std::string& root, std::span<const std::string> names) override;
  Error Rename(const std::string& from, const std::string& to) override;
  Error RenameNoReplace(const std::string& from, const std::string& to) override;
  qv::Result<uint32_t> Attributes(const std::string& path) override;
  Error SetAttributes(const std::string& path, uint32_t attrs) override;
  Error SetFileMeta(File& f, const Meta& m) override;
  Error SetPathMeta(const std::string& path, const Meta& m) override;
  qv::Result<int64_t> DiskFree(const std::string& dir) override;
  Error Random(std::span<std::byte> out) override;
  qv::Result<std::string> Abs(const std::string& path) override { return base_.Abs(path); }
  qv::Result<std::string> Realpath(const std::string& path) override { return base_.Realpath(path); }
  qv::Result<std::string> Getwd() override;
  std::string TempDir() override { return base_.TempDir(); }
  qv::Result<std::string> ReadZone(const std::string& path) override;
  Error WriteZone(const std::string& path, std::string_view data) override;
  PathLimits Limits() override;
  bool KeepsHoles(const std::string& dir) override;
  // Matched against the path of the file whose access is copied.
  qv::Result<AccessLoss> CopyAccess(const std::string& from, File& to) override;
  Error SetNewFileAccess(File& f, uint32_t perm) override;
  // Counted and matched as kRename, like the other moves.
  Error ReplaceKeeping(const std::string& from, const std::string& to) override;
  qv::Result<bool> MayWrite(const std::string& path) override;
  qv::Result<ReplaceBlock> MayReplace(const std::string& path) override;
  qv::Result<FileIdentity> Identity(const std::string& path) override;
  qv::Result<FileLockPtr> TryLock(const std::string& path) override;

 private:
  struct Rule {
    Op op;
    std::string match;
    int countdown;  // fires when it reaches 1; 0 = every time
    Error err;
    bool spent = false;
  };

  FileSystem& base_;
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::map<Op, int> calls_;
  std::function<qv::Result<int64_t>(const std::string&)> disk_free_;
  std::function<qv::Result<std::string>(const std::string&)> zone_;
  std::optional<PathLimits> limits_;
  std::optional<bool> holes_;
  std::vector<std::pair<std::string, int64_t>> claims_;
  std::vector<std::pair<std::string, FileId>> ids_;
  bool listNoIds_ = false;
  bool windows_records_ = false;
  struct Hook {
    Op op;
    std::string match;
    std::function<void(const std::string&)> fn;
  };
  std::vector<Hook> before_;
  std::function<void(Op, const std::string&)> on_fault_;
  std::vector<std::string> unwritable_;
  std::vector<std::pair<std::string, ReplaceBlock>> unreplaceable_;
  bool model_zones_ = false;
  std::map<std::string, std::string> zones_;
  std::function<void(const std::string&, bool)> on_try_lock_;

  bool fold_case_ = false;
  std::vector<std::pair<std::string, std::string>> aliases_;  // folded alias, name
  // The path as a file system that folds case finds it on the base one.
  std::string Route(const std::string& path);

  // A move in the zone model: to takes from's mark, or none.
  void MoveZone(const std::string& from, const std::string& to);
};

}  // namespace qv::vfs::testing

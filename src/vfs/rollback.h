// What one extraction run made, so that a failed or cancelled run can take
// it back, and the set of output folders already made and checked.
//
// The promise of a rollback: what existed before the run is left exactly as
// it was. `Cleanup` deletes only the files and folders that the run itself
// created; a file that the run replaced gets its former content back, kept
// meanwhile as a temporary sibling named like every other temporary output
// (".quorvelin-tmp-" and a random suffix). A run that ends well drops the
// kept contents: explicitly with `Release` (to see its errors), or when the
// Tracker is destroyed, so no temporary sibling outlives the run. A failed
// run calls `Cleanup` before that.
//
// Both types are shared by all workers of one run. Each guards its state with
// its own mutex, held only for the list or set operation, never during a
// file-system call. The Tracker has one more lock, held across file-system
// calls on purpose: see commit_mu_ below.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::vfs {

// "vfs: 폴더 자리에 파일이 있음": a folder is needed where something that is
// not a folder (typically a file of the same name) already stands.
extern const Error ErrFolderTaken;

// Folders already made and verified during one run, below one output root.
class Dirs {
 public:
  // root: the extraction root (absolute, clean, as `Base::Abs` gives it).
  explicit Dirs(std::string root, FileSystem& fs = Default());
  Dirs(const Dirs&) = delete;
  Dirs& operator=(const Dirs&) = delete;

  // Makes dir with every missing parent, checking each folder between the
  // root and dir on the way: a link or junction (to anywhere) in any of them
  // is refused with ErrPathEscape before anything is made through it, and so
  // is a dir outside the root; any other non-folder with ErrFolderTaken,
  // since nothing can be made through it at all. A folder that
  // passed once is not looked at again during the run, so each costs one
  // check. The root itself is made when missing but not judged: the caller
  // chose it. Empty dir: success.
  Error Ensure(const std::string& dir);

  // Deletes dir (the root or a folder below it) when it is empty, and only
  // while it and every folder between the root and it is still a real
  // folder: a link or junction put in the place of any of them since they
  // were made is not followed, so nothing outside the root is touched
  // (FileSystem::RemoveDirBelow). Returns why it stayed; clean-ups ignore
  // that, since a folder that holds something must stay.
  Error RemoveEmpty(const std::string& dir);

  // Whether dir (the root or a folder below it) and every folder between the
  // root and it is still a real folder, each looked at again now: a clean-up
  // touches a file by path only while this holds. ErrPathEscape at a link.
  Error Reaches(const std::string& dir);

  // The folder below the root (as Ensure was given it, host separators)
  // under which the run first reached the folder of this identity; nothing
  // for one no Ensure reached, or where the file system tells no identity.
  // Reaching a folder costs no look for this: Ensure looks at each anyway.
  std::optional<std::string> ReachedAs(const FileId& id);

 private:
  // The names of the folders from the root down to dir, or ErrPathEscape
  // when dir is not the root or below it.
  Result<std::vector<std::string>> NamesBelow(const std::string& dir_in) const;
  // The part of a clean dir below the root ("" for the root itself), or
  // nothing when dir is neither.
  std::optional<std::string_view> Below(const std::string& dir) const;
  std::optional<std::string_view> Below(std::string&&) const = delete;  // the answer points into dir
  bool Known(const std::string& dir);
  void Remember(const std::string& dir, const FileId& id);
  void Forget(const std::string& dir);
  // One folder below the root: made when missing, then looked at.
  Error Check(const std::string& dir);

  FileSystem& fs_;
  std::string root_;
  std::mutex mu_;
  std::unordered_set<std::string> made_;
  std::map<std::pair<uint64_t, uint64_t>, std::string> reached_;  // identity -> first spelling
};

class Tracker {
 public:
  explicit Tracker(FileSystem& fs = Default()) : fs_(fs) {}
  // Releases what is still recorded (after Cleanup nothing is).
  ~Tracker() { (void)Release(); }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // A file or folder that the run created. One made in a folder of `dirs`
  // is taken back only through real folders (Dirs::Reaches,
  // Dirs::RemoveEmpty), so never through a link planted on its way since.
  void AddFile(std::string path, Dirs* dirs = nullptr);
  void AddDir(std::string path, Dirs* dirs = nullptr);

  // The run failed or was cancelled: undoes every record, newest first
  // (deletes created files, puts replaced files back), then deletes the
  // recorded folders, longest path first, each only when empty. A file whose
  // folder is no longer reached through real folders is left alone, as a
  // failure. Returns the file failures other than not-exist; folder failures
  // are silent (a folder that still holds something stays). Leaves the
  // Tracker empty.
  std::vector<Error> Cleanup();

  // The run ended well: deletes the kept former contents of replaced files
  // and forgets everything. Returns the failures other than not-exist.
  std::vector<Error> Release();

  // The paths recorded now: files under the name they have on disk (a
  // committed replacement under its target's name), and folders.
  std::vector<std::string> Files() const;
  std::vector<std::string> Folders() const;

 private:
  friend class AtomicWriter;

  // A file the run wrote. With a backup, `path` existed before the run and
  // its former content now lies at `backup`.
  struct FileRecord {
    std::string path;
    std::string backup;
    Dirs* dirs = nullptr;
  };
  struct DirRecord {
    std::string path;
    Dirs* dirs = nullptr;
  };

  // Commit's swap: the first record of tmp now names dest (and its backup),
  // and moves to the end, so that the records of one path stand in the
  // order in which its content changed on disk.
  void Committed(const std::string& tmp, const std::string& dest, std::string backup, Dirs* dirs);
  Error Restore(const FileRecord& rec);

  // A reader-writer lock of a mutex and a condition variable, writers first.
  // std::shared_mutex is not used: on the MinGW build it rests on
  // winpthreads' rwlock, which was seen to let a writer in beside readers.
  class Gate {
   public:
    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    int readers_ = 0;
    bool writer_ = false;
  };

  FileSystem& fs_;
  // Held exclusively by a replacing Commit across its two moves and its
  // record, and shared by every in-place create with its record. So two
  // workers replacing one target cannot interleave (each kept copy holds
  // exactly the content that the next replacement pushed aside), and no
  // worker can create a target in place in the moment when a replacement has
  // moved the former file aside and not yet moved the new one in.
  Gate commit_mu_;
  mutable std::mutex mu_;
  std::vector<FileRecord> files_;
  std::vector<DirRecord> dirs_;
};

}  // namespace qv::vfs

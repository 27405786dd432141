// Output files that appear whole or not at all.
//
// `CreateAtomic` writes into a temporary sibling of the target (same folder,
// so the final move never crosses volumes) and moves it over the target only
// on `Commit`; a reader of the target never sees a half-written file and an
// existing target survives a failed write. `CreateExtract` is the extraction
// variant: a new target is written in place (exclusive create, so two
// writers can never both write one new path), an existing one that may be
// replaced goes through a temporary sibling.
//
// Every temporary sibling is created readable and writable by its owner
// only; the access the file ends with is given just before the move (see
// KeepAccess; otherwise that of a new file created with Mode).
//
// With a Tracker, every created file is recorded for rollback, and a commit
// that replaces an existing file first moves that file aside to a temporary
// sibling of its own, which the Tracker puts back on Cleanup or deletes on
// Release (rollback.h).
//
// An AtomicWriter belongs to one task at a time. Its destructor aborts an
// uncommitted file as a safety net; callers still call Abort on every way
// out to see its error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "vfs/file.h"
#include "vfs/fs.h"
#include "vfs/meta.h"
#include "vfs/rollback.h"

namespace qv::vfs {

struct CreateOptions {
  bool Overwrite = false;  // an existing target may be replaced
  bool Sync = false;       // flush the data to the disk before Commit closes the file
  uint32_t Mode = 0;       // permission bits of a new file; 0 means 0o666
  vfs::Dirs* Dirs = nullptr;        // make the target's folder through this set (with its link test)
  vfs::Tracker* Tracker = nullptr;  // record what is created, for rollback
  FileSystem* FS = nullptr;         // the file system to use; nullptr is Default()
  // A temporary sibling that replaces an existing target becomes that file
  // as far as who may use it: just before the move it takes the target's
  // access (FileSystem::CopyAccess), the move keeps what the system keeps
  // with the target (FileSystem::ReplaceKeeping), and the target's Mark of
  // the Web, read when the writer is made, is written again where the move
  // did not keep it. What could not be kept is in AccessLost().
  bool KeepAccess = false;
};

class AtomicWriter final : public io::Writer, public io::Rewinder {
 public:
  ~AtomicWriter() override;
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;

  io::IoResult Write(std::span<const std::byte> p) override;
  // Moves past the next n bytes of the file without writing them: a hole,
  // which the file system keeps off the disk (the file is made sparse at the
  // first hole; see FileSystem::KeepsHoles). A hole at the end is made by
  // setting the file's size, in SetMeta or Commit. An error: no hole can be made in this
  // file, nothing moved, and the caller writes the bytes instead.
  Error Hole(int64_t n);
  // Copies everything r yields into the file.
  io::CopyResult ReadFrom(io::Reader& r);
  // A place in the file, and the file cut back to it.
  qv::Result<int64_t> Tell() override;
  Error Rewind(int64_t at) override;

  // The path being written: the temporary sibling, or the target itself.
  const std::string& Name() const { return tmp_; }
  const std::string& Dest() const { return dest_; }
  // Whether the file is written in place (a new target), so that it is the
  // target itself from the start.
  bool InPlace() const { return direct_; }
  // The file being written, through its handle, until Commit closes it.
  qv::Result<FileInfo> Stat() { return f_->Stat(); }

  // Applies metadata to the file being written. In place: times and flags at
  // once through the open handle (the file ends with exactly the archive's
  // flags). Through a sibling: the times now, the flags held back until
  // Commit adds them to the moved file's attributes.
  Error SetMeta(const Meta& m);

  // Makes Commit move over the target only while it is still the file with
  // this identity (FileSystem::Identity, looked at once the new file is
  // closed): a target that another program replaced or wrote meanwhile
  // stays, the file being written is deleted, and Commit fails with
  // ErrTargetChanged. The lock, when given, is held until then, or until
  // just before the move where it cannot stay held across it.
  void GuardTarget(const FileIdentity& expected, FileLockPtr lock = nullptr);
  // Holds `lock` until the commit, or until just before the move where it
  // cannot stay held across it, without guarding the target.
  void HoldLock(FileLockPtr lock) { lock_ = std::move(lock); }

  // Flushes (with Sync), closes and moves the file into place. A failure
  // deletes the file being written; the target as it was stays. A second
  // call does nothing.
  Error Commit();
  // What of the replaced target's access the committed file lacks (with
  // KeepAccess).
  const AccessLoss& AccessLost() const { return lost_; }
  // Closes and deletes the file being written, unless committed.
  Error Abort();

 private:
  friend qv::Result<std::unique_ptr<AtomicWriter>> CreateAtomic(const std::string& dest, const CreateOptions& opts);
  friend qv::Result<std::unique_ptr<AtomicWriter>> CreateExtract(const std::string& dest, const CreateOptions& opts);
  AtomicWriter(FileSystem& fs, FilePtr f, std::string tmp, std::string dest, const CreateOptions& opts, bool direct);
  // Steps shared by both creators once the target's folder exists: a new
  // temporary sibling, recorded with the Tracker.
  static qv::Result<std::unique_ptr<AtomicWriter>> ThroughTemp(FileSystem& fs, const std::string& dest,
                                                               const CreateOptions& opts);
  // The exclusive in-place create of a new target, recorded with the Tracker.
  static qv::Result<std::unique_ptr<AtomicWriter>> InPlace(FileSystem& fs, const std::string& dest,
                                                           const CreateOptions& opts);

  Error MoveAside(std::string& backup);
  Error PlainMove();
  void DropTemp();
  // The file's final access, given through its open handle before Commit
  // closes it.
  Error GiveAccess();
  // The target's identity against the guard's, once the file is closed.
  Error CheckTarget();
  // The target's Mark of the Web where the move dropped it.
  void KeepZone();
  // Moving past a hole wrote nothing: the file is only as long as its last
  // write until a hole that ends it is made by setting its size.
  Error SettleEndHole();

  FileSystem& fs_;
  FilePtr f_;
  std::string tmp_;
  std::string dest_;
  CreateOptions opts_;
  bool closed_ = false;
  bool committed_ = false;
  bool direct_ = false;
  bool removed_ = false;  // tmp_ was deleted; never delete that path again
  bool sparse_ = false;   // the file takes holes
  int64_t holeEnd_ = -1;  // a hole ends the file here, so far: the size SettleEndHole sets
  Meta meta_;  // flags held back until the move
  AccessLoss lost_;
  std::string zone_;  // the target's Mark of the Web when the writer was made (KeepAccess)
  std::optional<FileIdentity> expected_;
  FileLockPtr lock_;
};

using AtomicWriterPtr = std::unique_ptr<AtomicWriter>;

// Always through a temporary sibling.
qv::Result<AtomicWriterPtr> CreateAtomic(const std::string& dest, const CreateOptions& opts);
// In place when the target is new; through a temporary sibling when it
// exists and Overwrite is set; otherwise the already-exists error.
qv::Result<AtomicWriterPtr> CreateExtract(const std::string& dest, const CreateOptions& opts);

// "다른 프로그램이 그사이에 바꿨다": the target of a guarded commit is no
// longer the file it was.
extern const Error ErrTargetChanged;

// Makes a folder for a folder entry (its parents through opts.Dirs when
// given, else plainly) and records it with opts.Tracker only when this call
// created it: a folder that was already there is never taken back.
Error Mkdir(const std::string& path, const CreateOptions& opts);

// The name of a new temporary sibling of dest: dest, ".quorvelin-tmp-" and
// 12 characters of URL-safe Base64 over 9 random bytes. Where that would be
// longer than fs.Limits() takes (a name near the folder's name limit, a path
// near the path limit), dest's own name is cut, at a character's start, to
// what leaves room; the marker and the random part always stay. Names of
// 32768 bytes or more fail with ErrTooLong.
qv::Result<std::string> uniqueTemp(FileSystem& fs, const std::string& dest);

// How many bytes of the name `name` (in a folder whose path is folder_len
// long) a temporary sibling keeps before a suffix of suffix_len ASCII
// characters, so that both the name and the path fit limits: all of them
// when they fit, else the longest run of whole characters that does; 0 when
// not even the suffix fits. Lengths count as limits count them.
size_t tempBaseBytes(std::string_view name, size_t suffix_len, size_t folder_len, const PathLimits& limits);

// Marks every temporary output of the system; inputs holding it are never
// archived.
inline constexpr std::string_view kTempMarker = ".quorvelin-tmp";

}  // namespace qv::vfs

// The extraction run's own record and steps; only src/app and its tests
// include this header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/engine_internal.h"
#include "app/folder_names.h"
#include "app/layout_internal.h"
#include "app/plan_runner.h"
#include "app/options.h"
#include "app/results.h"
#include "app/written_names.h"
#include "archive/reader.h"
#include "archive/reporter.h"
#include "base/context.h"
#include "base/io.h"
#include "vfs/fs.h"
#include "vfs/meta.h"
#include "vfs/rollback.h"
#include "vfs/safejoin.h"
#include "vfs/volume.h"

namespace qv::app::detail {

// "건너뜀": marks an entry error as a skip; never leaves the engine.
extern const Error errSkipped;
// "%w: %w" of errSkipped and the reason.
Error skipped(const Error& reason);
// A bomb-limit breach or a lack of space: ends the run whatever OnError says.
bool fatal(const Error& err);

// Bytes above which the ratio limit is tested (128 MiB).
inline constexpr int64_t kRatioFloor = int64_t{128} << 20;

// The decompression-bomb limits of one run. add is one atomic add: every
// worker's bytes count against one total, failed entries' bytes included.
class BombGuard {
 public:
  BombGuard(BombLimits limits, int64_t archive_size) : limits_(limits), archive_size_(archive_size) {}
  // Counts n bytes; an ErrBombLimit "total_size" or "ratio" when a limit is
  // now breached.
  Error add(int64_t n);
  // An ErrBombLimit "single_file" when a file's size, as the plan counts it
  // (ExtractPlan::countedSize), is above the limit.
  Error checkSingle(int64_t size) const;
  int64_t written() const { return written_.load(); }
  bool tripped() const { return tripped_.load(); }

 private:
  void trip() { tripped_.store(true); }

  const BombLimits limits_;
  const int64_t archive_size_;
  std::atomic<int64_t> written_{0};
  std::atomic<bool> tripped_{false};
};

// Lets entries that land on one target take their turns in plan order, so
// that two workers meet an existing target exactly as one worker would. A
// target no spelling tells the file of (a name shaped like a short alias,
// which may be another member's file) waits for every earlier position.
class TargetTurns {
 public:
  // keys[i]: the folded target of plan position i; empty for none. after_all[i]:
  // position i waits for every earlier one.
  void Init(const std::vector<std::string>& keys, const std::vector<char>& after_all);
  // Waits until the previous plan position with the same target has finished;
  // false when ctx ended first.
  bool Wait(const Context& ctx, size_t pos);
  void Done(size_t pos);

 private:
  // Whether every position before pos has finished; under mu_.
  bool AllDoneBefore(size_t pos);

  std::vector<ptrdiff_t> prev_;
  std::vector<char> afterAll_;
  std::vector<char> done_;
  size_t firstUndone_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
};

// Whether an element of the path is shaped like a short (8.3) alias: a "~"
// in a stem of at most eight characters, an extension of at most three.
bool mayBeShortAlias(std::string_view rel);

struct DirMeta {
  std::string path;
  vfs::Meta meta;
};

// The run's state, split by who may touch what while the workers run.
//
// What the run settled before its passes: read-only from then on, so any
// thread reads it without a lock.
struct ExtractPlan {
  ExtractPlan(archive::Reader& reader, ExtractOptions o, std::string archive, vfs::FileSystem& f)
      : r(reader), opts(std::move(o)), archivePath(std::move(archive)), fs(f) {}

  archive::Reader& r;
  const ExtractOptions opts;
  const std::string archivePath;
  vfs::FileSystem& fs;
  std::string root;
  vfs::Base base;
  archive::EntryList listed;    // the reader's table, shared
  std::vector<size_t> files;    // indexes of the files to write, listing order
  std::vector<size_t> folders;  // indexes of the folders to make
  std::string zone;             // the archive's Zone.Identifier data; empty for none
  bool ordered = false;         // entries wait for their target's turn (worker road)
  int64_t archiveBytes = 0;     // the archive's size (archiveSize); 0 when unknown
  int64_t cutRef = -1;          // the member the reader's damage cut short (its Ref); -1 for none
  const archive::SizeBounds* bounds = nullptr;  // the reader's, when it has the ability
  // The output keeps holes (vfs::KeepsHoles at the root): a member with holes
  // is written with them, and only its data counts.
  bool holes = false;

  const std::vector<archive::Entry>& entries() const { return *listed; }
  // The most bytes a planned file can hold (the single-file limit): its
  // listed size, but no more than the archive holds for the member the damage
  // cut short, nor than its stored bytes can give (SizeBounds::Bounds::Most).
  int64_t possibleSize(const archive::Entry& e) const;
  // What writing it costs the drive and the bomb limits, counted before it
  // is written (the space check, progress): its possible size, or for a
  // member with holes written as holes, its data beside them.
  int64_t countedSize(const archive::Entry& e) const;
};

// What the workers share, each safe from any thread by itself: the folder
// checks, the rollback record, progress, the bomb limits, the turns, the
// files written, the numbered names and folders given.
struct ExtractTools {
  explicit ExtractTools(vfs::FileSystem& fs) : tracker(fs), written(fs), numbers(fs), folders(fs, numbers) {}

  // Made once the root is known: it judges every folder below the root.
  std::optional<vfs::Dirs> dirs;
  vfs::Tracker tracker;
  archive::ReporterPtr rep;
  std::unique_ptr<BombGuard> guard;
  TargetTurns turns;
  WrittenNames written;
  NameNumbers numbers;
  FolderNames folders;
};

// The run's ExtractResult. Its counters, failure list and bytes change only under
// the lock (every pass goes through these members or the runner's Tally);
// the other fields are set by the caller's thread before or after the
// passes.
class ExtractCounts {
 public:
  ExtractResult& res() { return res_; }
  void addBytes(int64_t n);
  void addDir();
  void skip();
  void fail(archive::ErrEntry e);
  // The counters a plan pass fills.
  Tally tally();

 private:
  std::mutex mu_;
  ExtractResult res_;
};

// Extract and ExtractPath with replaceable surroundings.
std::pair<ExtractResult, Error> extractWith(const Context& ctx, archive::Reader& r, std::string_view archive_path,
                                     ExtractOptions opts, const Env& env);
std::pair<ExtractResult, Error> extractPathWith(const Context& ctx, std::string_view archive_path, ExtractOptions opts,
                                         const Env& env);
// VerifyPath with replaceable surroundings.
std::pair<VerifyResult, Error> verifyPathWith(const Context& ctx, std::string_view archive_path, VerifyOptions opts,
                                              const Env& env);

// One planned file: the event of the entry at `index` of the listing. data
// is the entry's stream on the one-pass road, else null (the step opens it).
// pos is its plan position, for the target turns.
EntryEvent extractOne(const ExtractPlan& x, ExtractTools& t, ExtractCounts& counts, const Context& ctx, size_t index,
                      io::Reader* data, size_t pos);

// The key under which two targets are the same file on Windows.
std::string foldKey(std::string_view path);

// The size the ratio limit divides by: the whole joined input of a volume
// set, else the file; 0 when it cannot be found.
int64_t archiveSize(const std::string& archive_path, vfs::FileSystem& fs);

// The name an entry is written under with Flat: its last path element
// ("" gives ".", a path of separators only gives "/").
std::string flatName(std::string_view entry_path);

// The metadata an entry carries for its file or folder.
vfs::Meta entryMeta(const archive::Entry& e);

// "Dc---------" and the like: the special-file bits of a mode.
std::string specialModeText(archive::FileMode m);

}  // namespace qv::app::detail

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
#include "app/options.h"
#include "app/results.h"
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
  // An ErrBombLimit "single_file" when the listed size is above the limit.
  Error checkSingle(int64_t listed_size) const;
  int64_t written() const { return written_.load(); }
  bool tripped() const { return tripped_.load(); }

 private:
  void trip() { tripped_.store(true); }

  const BombLimits limits_;
  const int64_t archive_size_;
  std::atomic<int64_t> written_{0};
  std::atomic<bool> tripped_{false};
};

// What a run asks of its surroundings; tests replace them.
struct Env {
  vfs::FileSystem* FS = nullptr;                                // nullptr: vfs::Default()
  std::function<int()> Processors;                              // absent: the process's processors
  std::function<vfs::Volume(const std::string& path)> VolumeOf;  // absent: vfs::VolumeOf
  std::function<std::string(const std::string& path)> ReadZone;  // absent: vfs::ReadZoneID
};

// Lets entries that land on one target take their turns in plan order, so
// that two workers meet an existing target exactly as one worker would.
class TargetTurns {
 public:
  // keys[i]: the folded target of plan position i; empty for none.
  void Init(const std::vector<std::string>& keys);
  // Waits until the previous plan position with the same target has finished;
  // false when ctx ended first.
  bool Wait(const Context& ctx, size_t pos);
  void Done(size_t pos);

 private:
  std::vector<ptrdiff_t> prev_;
  std::vector<char> done_;
  std::mutex mu_;
  std::condition_variable cv_;
};

struct DirMeta {
  std::string path;
  vfs::Meta meta;
};

struct Extractor {
  Extractor(archive::Reader& reader, ExtractOptions o, std::string archive, const Env& env);

  archive::Reader& r;
  ExtractOptions opts;
  std::string archivePath;
  Env env;
  vfs::FileSystem& fs;
  std::string root;
  vfs::Base base;
  // Made once the root is known: it judges every folder below the root.
  std::optional<vfs::Dirs> dirs;
  vfs::Tracker tracker;
  archive::ReporterPtr rep;
  std::unique_ptr<BombGuard> guard;
  std::string zone;
  archive::EntryList listed;  // the reader's table, shared
  std::vector<size_t> plan;     // indexes of the files to write, listing order
  std::vector<size_t> folders;  // indexes of the folders to make
  std::vector<DirMeta> dirMeta;
  // Folders below (and including) the root that did not exist before the
  // run; a failed run removes those left empty.
  std::vector<std::string> newFolders;
  TargetTurns turns;
  bool ordered = false;  // TargetTurns in use (worker road)
  DamageCheck damage;
  Result res;
  std::mutex mu;  // guards the counters and the failure list of res while workers run

  const std::vector<archive::Entry>& entries() const { return *listed; }
};

// Extract with replaceable surroundings.
std::pair<Result, Error> extractWith(const Context& ctx, archive::Reader& r, std::string_view archive_path,
                                     ExtractOptions opts, const Env& env);

// One planned file: the event of the entry at `index` of the listing. data
// is the entry's stream on the one-pass road, else null (the step opens it).
// pos is its plan position, for the target turns.
EntryEvent extractOne(Extractor& x, const Context& ctx, size_t index, io::Reader* data, size_t pos);

// The worker count of the worker road.
int workerCount(int planned, bool concurrent_open, int threads, int processors, const vfs::Volume& vol,
                int64_t memory_budget, int64_t codec_memory);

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

// The option records that the programs fill and pass by value to the
// engine's operations, the two small policy words, the decompression-bomb
// limits and the stock defaults.
//
// Callbacks in these records may be called from the engine's worker threads:
// OnEntry of an extraction or a test from the ordered sink and, for an entry
// that ends the run, from the worker that met it (the two may overlap);
// AskConflict from several extraction workers at once, never serialised by
// the engine. A callback that touches shared state guards it itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/results.h"
#include "archive/entry.h"
#include "archive/errors.h"
#include "archive/params.h"
#include "archive/progress.h"
#include "base/secret.h"
#include "vfs/file.h"

namespace qv::app {

// What extraction does when an entry's target file already exists. Any value
// outside the list acts as skip.
enum class Conflict : int {
  kAsk = 0,        // ask AskConflict; without one the entry is skipped
  kSkip = 1,       // leave the existing file
  kOverwrite = 2,  // replace it through a temporary sibling
  kRename = 3,     // write under the first free "name (n).ext"
  kNewer = 4,      // overwrite only when the entry's time is later
};

// Decompression-bomb limits; 0 means no limit.
struct BombLimits {
  // Bytes written by one extraction. 0 becomes 90 % of the free space at the
  // output root unless AllowBomb; a negative value means no limit.
  int64_t MaxTotalSize = 0;
  // Bytes written divided by the archive's size, tested only once more than
  // 128 MiB were written.
  double MaxRatio = 0;
  int MaxEntries = 0;         // file entries planned (folders do not count)
  int64_t MaxSingleFile = 0;  // listed uncompressed size of one file
};

using OnEntryFn = std::function<void(const EntryEvent&)>;
// Asked when the policy is ask and the target exists: the target path, the
// entry, and what is on disk there. Overwrite, rename and newer are
// followed; any other answer skips.
using AskConflictFn =
    std::function<Conflict(const std::string& target, const archive::Entry& entry, const vfs::FileInfo& existing)>;

// How long a write waits for another program's lock on the archive it is
// to replace (an update, or a creation over an existing archive) before it
// gives up: a scheduled job must not hang behind a reader that holds the
// file. A negative wait has no end, for a caller whose user can cancel it.
inline constexpr std::chrono::milliseconds kLockWaitLimit{60'000};
inline constexpr std::chrono::milliseconds kWaitWithoutEnd{-1};

struct CreateOptions {
  std::string Format;  // empty: from the output name's extension
  std::string Codec;   // empty: the writer's default
  int Level = 0;       // 0: the writer's default
  archive::Params CodecParams;
  std::vector<std::string> Inputs;
  std::string BaseDir;
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  bool Recurse = false;
  // Extensions the ZIP writer stores without compression. Absent: the
  // writer's own list; given, even empty, it replaces that list.
  std::optional<std::vector<std::string>> StoreExtensions;
  std::string NameEncoding;
  bool FollowSymlinks = false;
  bool KeepAttrs = false;
  bool Overwrite = false;
  bool Test = false;
  bool DryRun = false;
  archive::ErrorAction OnError = archive::ErrorAction::kAbort;
  int Threads = 0;                                      // below 1: automatic
  int64_t MemoryBudget = 0;                             // 0: no bound
  std::chrono::milliseconds LockWait = kLockWaitLimit;  // 0: one try
  archive::ProgressSink Progress;
  OnEntryFn OnEntry;
};

struct UpdateOptions : CreateOptions {
  std::vector<std::string> Remove;       // patterns of in-archive paths to delete
  std::vector<std::string> RemoveExact;  // in-archive paths, each with everything below it
};

struct ExtractOptions {
  std::string Dest;  // empty: the working folder
  app::Layout Layout = app::Layout::kHere;
  std::vector<std::string> Select;
  std::vector<std::string> SelectExact;
  bool Flat = false;
  Conflict OnConflict = Conflict::kAsk;
  AskConflictFn AskConflict;
  // Abort: the first failed entry ends the run. Skip or retry: record and go
  // on (retry is never attempted). A bomb limit or a lack of space ends the
  // run whatever this says.
  archive::ErrorAction OnError = archive::ErrorAction::kAbort;
  BombLimits Bomb;
  bool AllowBomb = false;
  bool MotW = false;
  std::string NameEncoding;
  Secret Password;
  bool KeepBroken = false;
  bool NormalizeNFC = false;
  bool DryRun = false;
  int Threads = 0;
  int64_t MemoryBudget = 0;
  archive::ProgressSink Progress;
  OnEntryFn OnEntry;
};

// There is no default constructor function: a zero record tests everything
// and stops at the first failure.
struct VerifyOptions {
  std::vector<std::string> Select;
  std::vector<std::string> SelectExact;
  bool Quick = false;  // read nothing; every planned file counts as OK
  archive::ErrorAction OnError = archive::ErrorAction::kAbort;
  std::string NameEncoding;
  Secret Password;
  int Threads = 0;
  int64_t MemoryBudget = 0;
  archive::ProgressSink Progress;
  OnEntryFn OnEntry;
};

// Recurse, FollowSymlinks, KeepAttrs and Test on; OnError skip.
CreateOptions DefaultCreateOptions();
// The creation defaults with Overwrite on.
UpdateOptions DefaultUpdateOptions();
// Smart layout, ask on conflict, skip failed entries, Mark of the Web, NFC
// names; ratio 200, 500000 files, total size from the free space.
ExtractOptions DefaultExtractOptions();

}  // namespace qv::app

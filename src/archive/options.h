// The option records handed to format readers and writers, by value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/errors.h"
#include "archive/params.h"
#include "archive/progress.h"
#include "base/secret.h"

namespace qv::vfs {
class FileSystem;
}

namespace qv::archive {

class Reporter;

// Answers a member's failure (an ErrEntry). May be called from a writer's own
// threads, one call at a time.
using OnErrorFn = std::function<ErrorAction(const Error& entry_error)>;
// Called once for every member written: the entry, its compressed size or -1,
// and notes.
using OnAddedFn = std::function<void(const Entry&, int64_t comp_size, const std::vector<std::string>& notes)>;

struct ReadOptions {
  Secret Password;           // empty: none given
  std::string NameEncoding;  // empty: readers detect legacy name encodings
  ProgressSink Progress;     // readers keep it and send nothing
  OnErrorFn OnError;         // readers keep it and do not call it
  int64_t MemoryBudget = 0;
  int Threads = 0;           // decoder threads; 0 means automatic
  // What a reader may decode on its own to learn where members end (a ZIP
  // without its directory), bounded as a run's bomb guard bounds what it
  // writes: past 128 MiB, no more than this many bytes for each byte of the
  // archive read. 0 or below: no bound, for a run that allows bombs.
  double MaxDecodeRatio = 200;
};

struct WriteOptions {
  std::string Codec;  // empty: the writer's default
  int Level = 0;      // 0: the codec's default
  Params CodecParams;
  Secret Password;    // writing encrypted archives is not offered: writers refuse it
  std::string Encryption;
  bool EncryptNames = false;
  std::string NameEncoding;
  int64_t VolumeSize = 0;  // splitting on write is not offered: writers refuse >= 1
  // Extensions stored without compression. Absent: the writer's own list;
  // given, even empty, it replaces that list.
  std::optional<std::vector<std::string>> StoreExtensions;
  ProgressSink Progress;               // used when Reporter is absent
  std::shared_ptr<archive::Reporter> Reporter;
  OnErrorFn OnError;                   // absent: abort
  OnAddedFn OnAdded;
  // A rewrite's: the old member copied in place of a replacing input that
  // failed (KeepingWriter::AddReplacing), after OnAdded told it as added.
  std::function<void(const Entry& old)> OnKeptInstead;
  std::string TempDir;                 // spill folder of the ZIP writer
  vfs::FileSystem* FS = nullptr;       // where spill files are made; nullptr is vfs::Default()
  int64_t MemoryBudget = 0;            // <= 0: the writer's default
  int Threads = 0;                     // 0 means automatic
};

}  // namespace qv::archive

// What the engine's operations report back: the per-entry event, the result
// records returned beside the error, and the engine's own error values.
//
// Records are plain values owned by the caller; the engine fills them as far
// as a run got, also when it fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/errors.h"
#include "base/error.h"

namespace qv::app {

// The failure lists keep at most this many records; later failures only
// raise MoreErrors.
inline constexpr int kMaxErrors = 100;

// One report per entry.
struct EntryEvent {
  std::string Path;    // the entry's in-archive path (creation: or the input as given)
  std::string Dest;    // extraction: "/"-separated path below the root of the file written, as numbered
  std::string Status;  // "ok", "skip" or "error"
  int64_t Size = 0;    // listed uncompressed size (creation: the file's size on "ok")
  Error Err;           // why it was skipped or failed; empty on "ok"
  std::vector<std::string> Notes;  // renaming notes
  // On "ok" of extraction and test: why no check covers the bytes the
  // entry gave (archive::UncheckedMembers); empty when one does.
  std::string Unchecked;
};

inline constexpr const char* kStatusOK = "ok";
inline constexpr const char* kStatusSkip = "skip";
inline constexpr const char* kStatusError = "error";

// The outcome of creation.
struct CreateResult {
  std::string Path;         // absolute path of the output archive
  std::string Format;       // name of the format written
  int Items = 0;            // entries written (update: kept ones too; dry run: planned)
  int Files = 0;
  int Dirs = 0;
  int Skipped = 0;          // inputs and walk items left out with a reason
  int Failed = 0;           // entries the writer reported as failed
  int64_t Bytes = 0;        // uncompressed bytes of the written files
  int64_t ArchiveSize = 0;  // size of the committed archive; 0 when none
  std::vector<archive::ErrEntry> Errors;  // the first kMaxErrors writer failures
  int MoreErrors = 0;
  bool Tested = false;      // the read-back test ran to its end
  bool Canceled = false;

  bool Partial() const { return Failed > 0 || Skipped > 0; }
  // 1 - ArchiveSize / Bytes; 0 when either is below 1.
  double Ratio() const;
};

// The outcome of an update; a dry run fills only Path, Format, Kept,
// Replaced and Removed.
struct UpdateResult : CreateResult {
  int Kept = 0;      // old entries copied into the new archive
  int Added = 0;     // entries written from the inputs (Items - Kept)
  int Replaced = 0;  // old entries dropped for an input of the same name
  // The listed paths of the replaced old entries, in listing order: what a
  // dry run says the real run will drop, for a caller that asks first.
  std::vector<std::string> ReplacedPaths;
  int Removed = 0;   // old entries matched by the removal lists
  // The listed paths of the removed old entries, in listing order.
  std::vector<std::string> RemovedPaths;
  // Kept members the read-back test could not read (no password, a method
  // without a decoder here), in test order; they were copied as stored.
  std::vector<std::string> Undecoded;
  // What the new archive file could not keep of the old file's owner,
  // group, ACL, extended attributes or Mark of the Web, in one line for the
  // user; empty when it kept all of them.
  std::string FileNote;
};

// The outcome of extraction.
struct ExtractResult {
  std::string Root;      // absolute output root; empty when the run ended before choosing it
  std::string RootNote;  // why that root was chosen; often empty
  // What the reader told of the archive that is no damage
  // (archive::ArchiveNotes): shown beside the summary, failing nothing.
  std::vector<std::string> ArchiveNotes;
  int Items = 0;         // planned files plus planned folders, plus one for the archive's own damage
  int Files = 0;
  int Dirs = 0;
  int Skipped = 0;
  int Failed = 0;
  int Unchecked = 0;     // of Files, those no check covers (EntryEvent::Unchecked)
  int64_t Bytes = 0;     // bytes written into committed files
  // op "extract" for files (and, under the archive's name, for damage of
  // the archive beyond its members' data), "mkdir" for folders
  std::vector<archive::ErrEntry> Errors;
  int MoreErrors = 0;
  int Workers = 0;       // 1 on the one-pass road; 0 when the file pass never started
  bool Canceled = false;

  bool Partial() const { return Failed > 0 || Skipped > 0; }
};

// The outcome of a test.
struct VerifyResult {
  int Items = 0;   // files planned, plus one for the archive's own damage
  int OK = 0;      // files read to their end without error
  int Failed = 0;
  int Unchecked = 0;  // of OK, those no check covers (EntryEvent::Unchecked)
  int Skipped = 0;  // always 0
  int64_t Bytes = 0;
  std::vector<archive::ErrEntry> Errors;  // op "test"; damage of the archive itself under its name
  int MoreErrors = 0;
  int Workers = 0;  // 0 for a quick test
  archive::FormatInfo Format;
  // What the reader told of the archive that is no damage
  // (archive::ArchiveNotes): shown beside the summary, failing nothing.
  std::vector<std::string> ArchiveNotes;

  // Skips do not count.
  bool Partial() const { return Failed > 0; }
};

// "압축할 항목이 없다": nothing to compress or update.
extern const Error ErrNoInput;
// "아카이브에서 바뀌는 것이 없다": an update that would change nothing.
extern const Error ErrNothingToDo;
// "두 입력이 아카이브에서 같은 이름이 된다": two different files of one run
// (or a file and a folder) would become one member. Refused before anything
// is written.
extern const Error ErrSameName;
// "쓸 수 없는 아카이브": an update of an archive the user may not write,
// refused before anything was written.
extern const Error ErrArchiveReadOnly;

}  // namespace qv::app

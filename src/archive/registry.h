// The format and codec registry: the one place where archive formats and
// compression codecs become known to the rest of the system.
//
// Every format and codec registers once, from RegisterBuiltins() at the top
// of main; afterwards the tables are only read. A bad registration (empty
// name, no hooks, a name, variant or extension claimed twice) is a
// programming error: the global functions print the message and stop the
// program. The `Registry` class itself reports refusals as errors, so they
// can be tested.
//
// Thread safety: one reader/writer lock guards both tables; after start-up
// any number of threads may look up, list and detect at once. Hooks run
// outside the lock. Records are returned as copies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "archive/input.h"
#include "archive/options.h"
#include "archive/params.h"
#include "archive/reader.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive {

// A detection signature. Offset < 0: anywhere in the file's tail.
struct Magic {
  int64_t Offset = 0;
  std::string Bytes;
  std::optional<std::string> Mask;  // same length as Bytes, else never matches
  // Offset 0 only: the signature may also follow the skippable frames that
  // zstd's frame format lets a stream open with (metadata, the frame sizes
  // pzstd writes), and counts there as at its offset.
  bool AfterSkippableFrames = false;

  // True when buf starts with Bytes (through Mask when present).
  bool Match(std::string_view buf) const;
};

using OpenReaderFn = std::function<Result<ReaderPtr>(const Context&, InputPtr, ReadOptions)>;
using NewWriterFn = std::function<Result<WriterPtr>(const Context&, io::Writer& sink, WriteOptions)>;

struct Format {
  std::string Name;
  // Other names the reader may give an opened archive (FormatInfo::Name) for
  // a variant that the writer writes again as this format, e.g. a ZIP read
  // through ZIP64 records. Claimed like Name: no two formats share one.
  std::vector<std::string> Variants;
  std::vector<std::string> Extensions;  // lower case, no leading dot, may be "tar.gz"
  std::vector<archive::Magic> Magics;
  bool CanWrite = false;
  bool Solid = false;
  std::string WriteNote;  // why the format cannot be written
  bool NeedsSeek = false;
  OpenReaderFn OpenReader;
  NewWriterFn NewWriter;

  // True when one of the extensions is a suffix of the last element of name.
  bool MatchesExtension(std::string_view name) const;
};

using CodecReaderFn = std::function<Result<io::ReadCloserPtr>(io::Reader& source, const Params&)>;
using CodecWriterFn = std::function<Result<io::WriteCloserPtr>(io::Writer& sink, const Params&)>;
using MemoryForFn = std::function<int64_t(const Params&, bool for_writing)>;

// A coder never closes the stream it wraps: the caller owns both ends.
struct Codec {
  std::string ID;
  CodecReaderFn NewReader;  // may be absent
  CodecWriterFn NewWriter;  // absent for codecs that only decompress
  MemoryForFn MemoryFor;    // memory one coder instance holds
  int Concurrency = 0;      // declared by each adapter; informational
};

class Registry {
 public:
  // Refusals come back as errors whose text is the message a start-up stop
  // prints.
  Error AddFormat(Format f);
  Error AddCodec(Codec c);

  std::optional<Format> LookupFormat(std::string_view name) const;
  std::optional<Codec> LookupCodec(std::string_view id) const;
  std::vector<std::string> Formats() const;          // sorted by byte value
  std::vector<std::string> WritableFormats() const;  // CanWrite and a NewWriter hook
  std::vector<std::string> Codecs() const;           // every codec identifier, sorted by byte value
  std::vector<Format> AllFormats() const;            // in registration order
  std::optional<Format> FormatForFilename(std::string_view name) const;
  std::optional<Format> FormatByExtension(std::string_view ext) const;
  // The format an opened archive belongs to, from the name its reader gave
  // it: the format of that name or the one that lists it among its Variants.
  std::optional<Format> FormatOfArchive(std::string_view name) const;

  Result<io::ReadCloserPtr> NewCodecReader(std::string_view id, io::Reader& source, const Params& p) const;
  Result<io::WriteCloserPtr> NewCodecWriter(std::string_view id, io::Writer& sink, const Params& p) const;
  Result<WriterPtr> NewWriter(const Context& ctx, std::string_view format, io::Writer& sink,
                              WriteOptions opts) const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Format> formats_;  // registration order: detection ties are deterministic
  std::vector<Codec> codecs_;
};

// The process-wide registry that RegisterBuiltins fills.
Registry& GlobalRegistry();

// Start-up registration into the global registry; a refusal stops the program.
void RegisterFormat(Format f);
void RegisterCodec(Codec c);

std::optional<Format> LookupFormat(std::string_view name);
std::optional<Codec> LookupCodec(std::string_view id);
std::vector<std::string> Formats();
std::vector<std::string> WritableFormats();
std::vector<std::string> Codecs();
std::optional<Format> FormatForFilename(std::string_view name);
std::optional<Format> FormatByExtension(std::string_view ext);
Result<io::ReadCloserPtr> NewCodecReader(std::string_view id, io::Reader& source, const Params& p);
Result<io::WriteCloserPtr> NewCodecWriter(std::string_view id, io::Writer& sink, const Params& p);
Result<WriterPtr> NewWriter(const Context& ctx, std::string_view format, io::Writer& sink, WriteOptions opts);

// The lower-cased last element of a path (after the last "/" or "\",
// trailing separators ignored).
std::string LastElementLower(std::string_view name);

}  // namespace qv::archive

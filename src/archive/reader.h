// The contracts of an open archive (Reader, SolidReader) and of one being
// written (Writer). Formats implement them; the engine and the programs use
// nothing else of a format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive {

// A reader's member table, handed out shared and read-only: listing half a
// million members must not copy them for every caller.
using EntryList = std::shared_ptr<const std::vector<Entry>>;

// An open archive. It owns the Input it was opened on and closes it in Close.
class Reader {
 public:
  virtual ~Reader() = default;
  // Releases the reader and its input. Called once, after every member
  // stream it handed out is closed.
  virtual Error Close() = 0;
  // All members, in the reader's own order: the reader's own table, shared
  // with the caller and valid after Close. Fails with ctx's error when
  // cancelled.
  virtual Result<EntryList> Entries(const Context& ctx) = 0;
  virtual FormatInfo Format() const = 0;
  // The decoded data of the member named by entry.Ref. Readers that carry
  // checksums report a mismatch from the stream's reads at the end of data.
  virtual Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& entry) = 0;
};

// A reader that can also read chosen members in one pass, in archive order.
class SolidReader : public Reader {
 public:
  // Called for each member with a stream valid only during the call.
  using StreamFn = std::function<Error(const Entry&, io::Reader&)>;
  // Visits `entries` in archive order (not the order given), each once, on
  // the calling thread. A member that cannot be opened is still handed to fn,
  // with a stream whose every read fails with the opening error. A non-empty
  // result of fn ends the pass and is returned; cancellation is tested before
  // each member.
  virtual Error Stream(const Context& ctx, const std::vector<Entry>& entries, const StreamFn& fn) = 0;
};

// What a reader found wrong with the archive as a whole while reading its
// structure, beyond any one member's data: a header that is neither valid nor
// the end-of-archive marker, a stream cut short or failing its own check, a
// missing volume. The members the reader could find are listed (before the
// damage, and after it where a sound structure follows); what the damage
// took is lost, and a listed member whose data it touched fails when opened.
// An optional ability of a Reader, found with dynamic_cast.
class DamageReport {
 public:
  struct Damage {
    Error Err;         // empty: none found; else names where, and matches ErrCorrupt
    int64_t Ref = -1;  // the member whose data it cut short (whose own read then fails too); -1 for none
  };
  virtual ~DamageReport() = default;
  // Known once the reader is open; a Stream pass may add what the end of a
  // compressed stream showed. Called on the thread that uses the reader.
  virtual Damage Damaged() const = 0;
};

// What a reader tells of the archive as a whole that is no damage: a shape
// it read every member of whole, but that not every tool reads so (a tar's
// headers after its end marker, which are no members). Nothing was lost or
// failed by it, so it fails no run; a
// front end shows it as a note beside the listing or the run's summary. An
// optional ability of a Reader, found with dynamic_cast.
class ArchiveNotes {
 public:
  virtual ~ArchiveNotes() = default;
  // One text per note, in the order met, a handful at most (a run of many
  // alike ends in one that counts the rest); empty when there is nothing to
  // tell. Known once the reader is open; called on the reader's thread.
  virtual std::vector<std::string> Notes() const = 0;
};

// An optional ability of a Reader whose archive may hold, outside its
// members, what a rewrite would drop (a tar's headers after its end
// marker): what and where, empty when nothing. An update refuses such an
// archive before it writes anything. Known once the reader is open; called
// on the reader's thread.
class OutsideMembers {
 public:
  virtual ~OutsideMembers() = default;
  virtual std::string WhatRewriteDrops() const = 0;
};

// The notes of any reader: empty for one without the ArchiveNotes ability.
inline std::vector<std::string> NotesOf(const Reader& reader) {
  const auto* notes = dynamic_cast<const ArchiveNotes*>(&reader);
  return notes != nullptr ? notes->Notes() : std::vector<std::string>();
}

// An optional ability of a Reader that opens without reading its archive to
// its end (a compressed stream of one entry whose format keeps no cheaper
// record of where it ends than its data): reads on to the end, so that a
// listing can tell a whole archive from a cut one. What it finds comes out
// through DamageReport, and Entries may then give the decoded size. Costs a
// decoding, so only a listing asks for it; called on the reader's thread.
class EndCheck {
 public:
  virtual ~EndCheck() = default;
  // Fails only when cancelled; damage goes to DamageReport.
  virtual Error CheckEnd(const Context& ctx) = 0;
};

// What every listing does before it lists: has a reader with the EndCheck
// ability read on to its end (nothing for any other reader). Fails only when
// cancelled.
inline Error ConfirmEnd(const Context& ctx, Reader& reader) {
  auto* end = dynamic_cast<EndCheck*>(&reader);
  return end != nullptr ? end->CheckEnd(ctx) : Error();
}

// An optional ability of a member stream whose data has holes (a sparse
// member), found with dynamic_cast: a caller that only checks the data may
// pass over a hole instead of reading its zeros. The stream still counts the
// hole, so its size check at the end holds.
class HoleSkipper {
 public:
  virtual ~HoleSkipper() = default;
  // When the next bytes are a hole, passes over up to max of them and gives
  // how many; 0 when stored data or the end comes next.
  virtual int64_t SkipHole(int64_t max) = 0;
};

// An optional ability of a Reader, found with dynamic_cast: what a member's
// data can really put on disk where its listed size says more. Sizes stay as
// listed; an extraction counts these against the drive and its limits.
class SizeBounds {
 public:
  struct Bounds {
    // The most bytes the member's data can give from what the archive stores
    // for it, when that is less than its listed size (a size its method
    // cannot reach: the member is damage, and its own read fails with why);
    // -1: its listed size stands.
    int64_t Most = -1;
    // For a member with holes (its stream is a HoleSkipper): the bytes of data
    // beside the holes, all that writing it takes where holes stay off the
    // disk; -1: no holes.
    int64_t Stored = -1;
  };
  virtual ~SizeBounds() = default;
  // Cheap, and safe from any thread once the reader is open.
  virtual Bounds BoundsOf(const Entry& e) const = 0;
};

// Opens one member's content for a writer; every call yields the same bytes
// from the start. Absent for directories.
using SourceOpener = std::function<Result<io::ReadCloserPtr>()>;

// An archive being written into a byte sink that the caller owns.
class Writer {
 public:
  virtual ~Writer() = default;
  // Appends one member; called from one thread, one member after another.
  virtual Error Add(const Context& ctx, const Entry& entry, SourceOpener open) = 0;
  // Completes the archive. Never closes or commits the sink.
  virtual Error Close() = 0;
};

// An optional ability of a Writer, found with dynamic_cast: copying members
// of an archive of its own format as that archive stores them, with what its
// reader found beside them that no Entry field holds (owners, a hard link,
// extra fields, the compressed bytes, bytes before the archive). An update
// uses it so that the members it keeps come out as they went in. The writer
// reaches the old archive only through the keeping source its format's
// reader offers, found once by KeepFrom.
class KeepingWriter {
 public:
  virtual ~KeepingWriter() = default;
  // Called once, before the first Add, with the archive being rewritten.
  // Takes over what belongs to the archive as a whole. Fails (matching
  // ErrNotSupported) when `old` is not of the writer's format or holds
  // something this writer would have to change; `old` must outlive the
  // writer's Close.
  virtual Error KeepFrom(const Context& ctx, Reader& old) = 0;
  // Add for a member `old` listed, under its stored name and with its data
  // taken from `old`. A member the writer cannot copy (one it would have to
  // change, or whose data cannot be read) is refused here or reported to
  // OnError with an error matching ErrKeptLost, and then ends the writing
  // whatever the answer: an archive without it is never completed.
  virtual Error AddKept(const Context& ctx, const Entry& entry) = 0;
  // Add for an input that takes the place of the member `old` listed. When
  // the input fails and the answer is skip, the writer takes back what it
  // wrote of it, where it can, and copies `old` in its place as AddKept
  // would, telling OnKeptInstead. Where it cannot (bytes of the input have
  // gone into a compressed stream), the input's failure stands as Add's.
  virtual Error AddReplacing(const Context& ctx, const Entry& entry, SourceOpener open, const Entry& old) = 0;
};

using ReaderPtr = std::unique_ptr<Reader>;
using WriterPtr = std::unique_ptr<Writer>;

}  // namespace qv::archive

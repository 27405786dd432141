// The TAR format: reading ustar, pax, GNU and v7 archives (long names,
// base-256 numbers, sparse members), from a plain file or from a
// decompressed stream, and writing ustar with pax extended headers where
// ustar cannot hold an entry, plain or through one whole-stream compressor.
//
// `Register` adds the format "tar" (reading and writing) to the global
// registry at start-up, after the codecs. The single-stream formats
// ("tar.gz", ...) reach this module through `NewStreamReader`, `LooksLike`
// and `NewWriter` with their codec.
//
// Thread safety: a reader's Entries and Format may be called from any
// thread. A reader over a plain file answers Open from several threads at
// once (FormatInfo::ConcurrentOpen); one over a stream is used by one
// thread at a time, one entry after another. A writer belongs to one thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::tar {

// Makes the decompressed tar stream anew from its first byte.
using ReopenFn = std::function<Result<io::ReadCloserPtr>()>;

// A reader over a plain tar file; `in` must offer positional reads. On
// success the reader owns `in`; on failure it stays the caller's.
Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o);

// What the decoding read by the walk over the headers confirmed, asked once
// the walk is done: the decoded bytes that every check of the codec passed
// over (-1: all of them), and the failure that left the rest unconfirmed.
// `decodedTo`: where that failure was a cut (archive::IsCut: the input ran
// out before the stream's end, with no check failed and no decoding
// error), the decoded bytes given before it; -1 for any other failure. A
// cut changes none of the bytes decoded before it, where a failed check
// may stand for any of them.
struct Checked {
  int64_t upTo = -1;
  Error cause;
  int64_t decodedTo = -1;

  bool Cut() const { return decodedTo >= 0; }
};
using CheckedFn = std::function<Checked()>;

// A reader over the decompressed stream that `open` yields each time it is
// called; `name` and `codec` fill its FormatInfo, and `in` is held only to be
// closed by Close. A member whose blocks reach past what `checked` confirms
// gives what was decoded of it, then fails with its cause: its bytes may not
// be its own. Where the stream was cut, a member decoded whole before the
// cut comes out, told as one no check covers (UncheckedMembers); the one
// the cut goes through gives what was decoded of it, then fails.
Result<ReaderPtr> NewStreamReader(const Context& ctx, InputPtr in, ReopenFn open, std::string name, std::string codec,
                                  ReadOptions o, CheckedFn checked = {});

// Whether `head` (up to 1024 bytes) starts a tar archive: a first block with
// a valid header checksum, or 1024 zero bytes.
bool LooksLike(std::string_view head);

// A tar writer into `out`, through the codec `codecID` when it is not empty.
Result<WriterPtr> NewWriter(const Context& ctx, io::Writer& out, std::string codec_id, WriteOptions o);

// The cause of the note for an entry that a tar does not hold (a device,
// a named pipe, a socket): matches ErrNotSupported. The writer passes it to
// OnError inside an ErrEntry "add" and leaves the entry out, whatever the
// answer.
extern const Error ErrNotStorable;

// The registration record of the format.
archive::Format FormatRecord();

// Registers FormatRecord() with the global registry.
void Register();

}  // namespace qv::archive::tar

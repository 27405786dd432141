// The RAR format, read-only: archives of the 1.5 to 4 layout and RAR 5,
// single or in volume sets, presented through the shared reader contract as
// a SolidReader. Members of archives that are not solid open concurrently;
// solid ones are meant to be read in one Stream pass. Damage to the blocks
// (a cut or invalid header, data running past the end of a volume) ends the
// listing: the members before it are listed and the damage is reported
// beside them (DamageReport); an archive damaged before its first member
// fails to open. A header that fails its check and a volume missing from a
// set are read past when what follows bears them out: the members whose
// data is whole are listed and read, the others listed and failing, and
// the damage is reported the same way.
//
// `Register` adds the format "rar" to the global registry at start-up.
//
// Thread safety: Entries and Format from any thread; Open from several
// threads at once when FormatInfo::ConcurrentOpen; Stream passes (also those
// behind a solid member's Open) run one after another; Close waits for any
// pass still running and must not race other calls.
#pragma once

#include "archive/format/rar/decoder/decoder.h"
#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::archive::rar {

// "rar: 읽는 쪽이 스트림을 그만두었다": a solid member's reader was closed
// before its end.
extern const Error ErrStreamAbandoned;

// Opens the archive that `in` holds (its first or a later volume). On
// success the reader owns `in`; on failure it stays the caller's.
Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o);

// The same over another decoder and file system (tests).
Result<ReaderPtr> NewReaderWith(const Context& ctx, InputPtr in, ReadOptions o, Decoder& decoder,
                                vfs::FileSystem& fs);

archive::Format FormatRecord();
void Register();

}  // namespace qv::archive::rar

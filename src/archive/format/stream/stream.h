// Single compressed streams: a .gz, .zst, .bz2, .xz, .lz4 or .br file shown
// as an archive. Each of the six kinds registers twice, as the bare stream
// ("gzip", ...) and as the tar inside it ("tar.gz", ...); both open the same
// way and the content decides: a stream whose first decoded bytes start a
// tar is read by the TAR reader, anything else is a one-entry archive. Zeros
// alone start no tar: a stream of nothing but zeros is an empty tar only when
// its name says tar, and one that goes on to other bytes is one entry.
// Bytes after the stream that its codec does not take as padding
// (codec/trailer.h) are the archive's damage, never the entry's data: the
// one entry reads whole and its reader reports them (DamageReport) once a
// decoding reached them, at opening for data shorter than the peek, else
// when the entry is read to its end; the TAR reader reports them as it
// reports any failure at the stream's end.
// gzip and zstd are also written: one file as one stream, or a tar through
// the TAR writer with that codec. The other four kinds are read-only.
//
// `Register` adds the twelve records to the global registry at start-up,
// after the codecs and the tar format.
//
// Thread safety: a one-entry reader is used by one thread at a time and
// keeps one decoder live (ConcurrentOpen false); a writer belongs to one
// thread.
#pragma once

#include <string>
#include <vector>

#include "archive/registry.h"

namespace qv::archive::stream {

// The two records of every kind, in registration order (bare, then tar).
std::vector<archive::Format> FormatRecords();

// Registers FormatRecords() with the global registry.
void Register();

}  // namespace qv::archive::stream

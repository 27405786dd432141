// The six stream kinds and the pieces the one-entry reader and writer share.
// Internal to the stream module (its tests use them too).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::stream {

struct Kind {
  std::string name;   // the bare-stream format
  std::string codec;  // the codec identifier
  std::vector<std::string> exts;
  std::string tarName;
  std::vector<std::string> tarExts;
  std::vector<std::string> magics;  // each at offset 0; none for brotli
  std::string writeNote;            // empty when writable
  // The stream may open with skippable frames before its magic.
  bool skippableFrames = false;
};

const std::vector<Kind>& kinds();

// What the reader and writer report instead of letting an exception leave
// the module (CurrentExceptionError).
extern const Error ErrNoMemory;
extern const Error ErrInternal;

// The OpenReader hook of both records of a kind.
Result<ReaderPtr> open(const Kind& k, const Context& ctx, InputPtr in, ReadOptions o);

// The NewWriter hook of a writable kind's bare record.
Result<WriterPtr> newSingleWriter(const Context& ctx, io::Writer& target, const Kind& k, WriteOptions o);

// The entry name of a one-entry archive: the stored name when it is usable,
// else one made from the archive's file name.
std::string innerName(std::string_view stored, std::string_view archive_name, const Kind& k);
// The last element of a stored name, or empty when it is unusable.
std::string sanitizeStored(std::string_view name);
// Whether a name says the stream holds a tar: the stored name ends in
// ".tar", or the archive's own name does once the kind's extension is taken
// off (x.tar.gz, x.tgz, x.tar).
bool namesTar(std::string_view stored, std::string_view archive_name, const Kind& k);

// The decoded size a stream tells without decoding: gzip's ISIZE of a small
// file, zstd's frame content size; -1 when not given.
int64_t gzipISize(SeekableInput& in);
int64_t zstdFrameSize(SeekableInput& in);
int64_t decodedSize(const Kind& k, SeekableInput& in);

// What the opening of a one-entry stream knows of its end without decoding:
// the decoded size (-1: not known), damage at the end (Ref 0 when the data is
// cut or cannot give that size), and whether only decoding can tell more.
struct StreamEnd {
  int64_t size = -1;
  DamageReport::Damage damage;
  bool decode = false;
};
StreamEnd streamEnd(const Kind& k, SeekableInput& in);

}  // namespace qv::archive::stream

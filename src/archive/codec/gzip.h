// The "gzip" codec (RFC 1952).
//
// The writer emits one member: the ten-byte header (OS byte 255, so both
// builds write the same bytes), an optional ISO 8859-1 name, raw DEFLATE made
// in blocks on several threads (block_deflate.h: the same bytes at any thread
// count), and the CRC-32 and size trailer. The reader validates the first
// member header when it is made, decodes concatenated members as one stream
// and checks each member's CRC-32 and size; its name and time come from the
// first member (StreamMeta). Zero bytes after the last member are padding;
// any other byte after a member that does not begin another is
// ErrTrailingBytes (trailer.h), given after all the data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/input.h"
#include "archive/params.h"
#include "archive/registry.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace qv::archive::codec::gzip {

class AccessIndexSlot;

extern const Error ErrHeader;    // "gzip: 헤더가 올바르지 않다"
extern const Error ErrChecksum;  // "gzip: 체크섬이 맞지 않다"

// Fails at once when the source does not start with a valid gzip header.
// The result also implements archive::StreamMeta.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
// The same reader, which also makes an index of access points for slot while
// it decodes the stream from its start (gzip_index.h); the slot gets it when
// the reader meets the end of a stream of one member.
Result<io::ReadCloserPtr> NewIndexingReader(io::Reader& source, std::shared_ptr<AccessIndexSlot> slot);
// "level": absent or 0 or less 6, 9 or more 9. "stream_name" (text) becomes
// the header name when every character fits ISO 8859-1; "stream_modtime"
// (qv::Time) the MTIME when it is set and fits 32 unsigned bits. "threads"
// 1 or more sets the worker count (at most 64); otherwise one worker per
// processor the process may use.
Result<io::WriteCloserPtr> NewWriter(io::Writer& target, const Params& p);
// Reading 256 KiB; writing by the normalised level: 1 512 KiB, 2..6 1 MiB,
// 7..9 2 MiB, plus each worker's share when "threads" is 2 or more.
int64_t MemoryFor(const Params& p, bool for_writing);

archive::Codec CodecRecord();

// The header name for a stream name: its ISO 8859-1 bytes, or nullopt when
// the name is empty or holds a character that ISO 8859-1 cannot carry in a
// zero-terminated field (above U+00FF, an invalid UTF-8 byte, or U+0000).
std::optional<std::string> Latin1Name(std::string_view utf8);
// MTIME for a time: whole seconds since 1970 when the time is set and the
// value fits 32 unsigned bits, else 0 ("no time stamp").
uint32_t HeaderTime(const Time& t);

}  // namespace qv::archive::codec::gzip

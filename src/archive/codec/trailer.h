// What may follow the end of a compressed stream in a file. Tapes and block
// devices leave a file padded with zero bytes after its last stream; each
// reader accepts that padding as far as its own command-line tool does (gzip
// any run of zeros, xz runs of a multiple of four, zstd none) and reads a
// following stream as more of the same data. Any other byte belongs to no
// stream: everything before it has been decoded and checked, so the reader
// delivers all of it and only then fails with ErrTrailingBytes, which lets a
// caller keep the data and still call the file damaged.
//
// The helpers work on a decoder's InputBuffer, on the decoder's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/codec/input_buffer.h"
#include "base/error.h"
#include "base/result.h"

namespace qv::archive::codec {

// "압축 스트림 뒤에 스트림이 아닌 바이트가 있다"; matches archive::ErrCorrupt.
extern const Error ErrTrailingBytes;

// ErrTrailingBytes for codec `tag`, naming the file offset where the
// complete stream ended and the bytes that are no stream begin.
Error TrailingBytes(std::string_view tag, int64_t stream_end);

// Consumes the zero bytes at the front of in, reading on as needed, up to the
// first other byte or the end of the source; returns how many there were.
Result<int64_t> SkipZeros(InputBuffer& in);

// Whether in holds, up to the end of its source, a non-empty proper prefix
// of magic: the start of a next stream cut before its signature was whole,
// which is a cut stream (io::ErrUnexpectedEOF), never bytes after the data.
// Consumes nothing.
Result<bool> CutMagic(InputBuffer& in, std::span<const std::byte> magic);

// Whether the bytes at the front of in begin with magic (at most the
// buffer's capacity); false when the source ends first. Consumes nothing.
Result<bool> StartsWith(InputBuffer& in, std::span<const std::byte> magic);

}  // namespace qv::archive::codec

// Encoders of the read-only formats, straight from their libraries, so the
// decoders can be tested in memory (also under Wine, where the command-line
// tools are missing).
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codec/lzma.h"

namespace qv::archive::codec::codectest {

std::string BrotliEncode(std::string_view data);
// blockSize100k 9 unless told.
std::string Bzip2Encode(std::string_view data, int block_size_100k = 9);
// One LZ4 frame with a content checksum.
std::string Lz4Frame(std::string_view data);
// One legacy LZ4 frame, as lz4 -l writes it: the magic 0x184C2102, then for
// each block_size bytes of data (8 MiB unless told) a 4-byte size and an
// LZ4 block. Nothing else: no checksum, no end mark.
std::string Lz4Legacy(std::string_view data, size_t block_size = 8 * 1024 * 1024);
std::string XzEncode(std::string_view data, lzma_check check = LZMA_CHECK_CRC64);

// One stream in several blocks, with where each block lies: its first byte
// in the encoded stream and where its data ends in the decoded one.
struct Blocks {
  std::string encoded;
  std::vector<size_t> starts;  // encoded offset of each block (its header, for xz)
  std::vector<size_t> ends;    // decoded offset just past each block's data
};
// An .xz stream whose blocks hold block_size bytes of data each (the last
// the rest), made by ending a block with LZMA_FULL_FLUSH.
Blocks XzEncodeBlocks(std::string_view data, size_t block_size, lzma_check check = LZMA_CHECK_CRC64);
// A bzip2 stream in blocks of 100 kB (blockSize100k 1, bzip2 -1). Its
// blocks begin at bit positions; `starts` gives the byte holding the first
// bit of each block's magic, and `ends` comes from libbzip2 itself, which
// gives out a block's data once it has read the block whole.
Blocks Bzip2EncodeBlocks(std::string_view data);
// One gzip, zstd (with its checksum), xz or bzip2 stream of data, flushed
// after each offset of `at` (rising, inside data): a prefix of decodable[i]
// encoded bytes decodes to data's first at[i] bytes and no more, the stream
// cut right there (for bzip2, whose flushes end blocks, a few bytes later:
// its blocks are not byte-aligned).
struct Flushed {
  std::string encoded;
  std::vector<size_t> decodable;
};
Flushed EncodeFlushed(std::string_view codec, std::string_view data, const std::vector<size_t>& at);

// A classic .lzma file: 13-byte header (size unknown) and data ending with
// the end marker; dictionary 8 MiB.
std::string LzmaAlone(std::string_view data);
// Raw LZMA data without an end marker (the size is kept outside, as ZIP
// does), and the 5 property bytes that go with it.
struct RawLzma {
  std::string data;
  lzma::Props props;
};
RawLzma LzmaRawKnownSize(std::string_view data);

// The same data through the codec's encoder: our writers for the four
// writable codecs, the library encoders above for the rest.
std::string EncodeFor(std::string_view id, std::string_view data);

// Rewrites the LZMA2 dictionary byte of the first block of a single-stream
// .xz file made by XzEncode, and fixes the block header's CRC-32.
std::string WithXzDictByte(std::string xz, uint8_t dict_byte);

}  // namespace qv::archive::codec::codectest

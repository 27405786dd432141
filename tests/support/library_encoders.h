// Encoders of the read-only formats, straight from their libraries, so the
// decoders can be tested in memory (also under Wine, where the command-line
// tools are missing).
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/codec/lzma.h"

namespace qv::archive::codec::codectest {

std::string BrotliEncode(std::string_view data);
std::string Bzip2Encode(std::string_view data);
// One LZ4 frame with a content checksum.
std::string Lz4Frame(std::string_view data);
std::string XzEncode(std::string_view data, lzma_check check = LZMA_CHECK_CRC64);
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

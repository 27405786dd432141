// The "lzma" codec: LZMA data behind the classic 13-byte header (properties
// byte, dictionary size, uncompressed size). ZIP members carry the header's
// first five bytes separately: they come in "props" and the size in
// "raw_size", and the adapter puts the header together itself.
//
// Dictionaries above 256 MiB are refused before anything is allocated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "archive/params.h"
#include "archive/registry.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::codec::lzma {

extern const Error ErrProps;         // "lzma: 속성이 5바이트가 아니다"
extern const Error ErrDictTooLarge;  // "lzma: 사전 크기가 상한을 넘는다"

inline constexpr uint32_t kDictCap = 256u * 1024 * 1024;

using Props = std::array<uint8_t, 5>;

// "props": absent gives nullopt; a byte list (std::vector<uint8_t> or
// std::vector<std::byte>) of 5 bytes gives them; another length fails with
// "%w (%d바이트를 받았다)" around ErrProps; any other type (text included)
// fails with ErrProps itself.
Result<std::optional<Props>> PropsOf(const Params& p);

// The 13-byte header for the property bytes and a raw size (negative: not
// given, eight FF bytes; the data must then end with the end marker).
std::array<uint8_t, 13> ClassicHeader(const Props& props, int64_t raw_size);

// With "props", decodes the source as raw LZMA data of "raw_size" bytes;
// without, the source begins with its own 13-byte header. The header is
// read and checked at once.
Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p);
// Reading: the dictionary size of "props" plus 16 MiB, or 80 MiB when
// "props" is missing or not valid.
int64_t MemoryFor(const Params& p, bool for_writing);

archive::Codec CodecRecord();

}  // namespace qv::archive::codec::lzma

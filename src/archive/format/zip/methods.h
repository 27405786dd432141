// What a ZIP method means for reading its data, in one place for every
// reader of member data: opening a member, and finding where a member ends
// when nothing records it. Internal to the zip module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/codec/lzma.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// The codec identifier of a ZIP method, when the system has a name for it.
std::optional<std::string> methodCodec(uint16_t method);

// Whether the data of `method` marks where it ends (deflate's final block,
// bzip2's end-of-stream mark, LZMA's end marker), so that decoding finds the
// end where no size gives it.
bool marksItsEnd(uint16_t method);

// The LZMA member header in front of the stream: 2 bytes of the SDK's
// version (ignored), the length of the properties (5), the 5 property bytes.
inline constexpr int64_t kLzmaHeaderLen = 9;

// Reads the LZMA member header from body, leaving it at the stream. Errors
// match ErrLZMAProps, and say what the header lacks.
Result<codec::lzma::Props> readLzmaHeader(io::Reader& body);

}  // namespace qv::archive::zip

// The one dispatch from a 7z coder's method id to its decoder, and what each
// decoder needs in memory, so a folder can be refused before anything is
// allocated. Methods not built in answer ErrUnsupportedCodec naming the
// method.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/sevenz/header.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"

namespace qv::archive::sevenz {

namespace method {
inline constexpr uint64_t kCopy = 0x00;
inline constexpr uint64_t kDelta = 0x03;
inline constexpr uint64_t kArm64 = 0x0A;
inline constexpr uint64_t kLzma2 = 0x21;
inline constexpr uint64_t kLzma = 0x030101;
inline constexpr uint64_t kBcjX86 = 0x03030103;
inline constexpr uint64_t kBcj2 = 0x0303011B;
inline constexpr uint64_t kPpc = 0x03030205;
inline constexpr uint64_t kIa64 = 0x03030401;
inline constexpr uint64_t kArm = 0x03030501;
inline constexpr uint64_t kArmThumb = 0x03030701;
inline constexpr uint64_t kSparc = 0x03030805;
inline constexpr uint64_t kPpmd = 0x030401;
inline constexpr uint64_t kDeflate = 0x040108;
inline constexpr uint64_t kDeflate64 = 0x040109;
inline constexpr uint64_t kBzip2 = 0x040202;
inline constexpr uint64_t kZstd = 0x04F71101;
inline constexpr uint64_t kBrotli = 0x04F71102;
inline constexpr uint64_t kLz4 = 0x04F71104;
inline constexpr uint64_t kAes = 0x06F10701;
}  // namespace method

// "LZMA", "ARMT (03030701)", ...: the method's name where known, with its id.
std::string MethodName(const Coder& c);
bool IsAes(const Coder& c);

// Bytes the coder's decoder holds when its output is out_size bytes long
// (dictionaries are never larger than the output they serve).
Result<uint64_t> MethodMemory(const Coder& c, uint64_t out_size);

// The decoder of one coder over its inputs (owned, in the coder's in-stream
// order), producing out_size bytes. A method that is not built in is
// ErrUnsupportedCodec. This is the one place a method id meets its decoder:
// a new coder is a case here and, when it holds real memory, one in
// MethodMemory.
Result<io::ReadCloserPtr> NewMethodDecoder(const Coder& c, std::vector<io::ReadCloserPtr> inputs, uint64_t out_size,
                                           const Secret& password);

}  // namespace qv::archive::sevenz

/*
 * Maps ZIP method numbers to what reading their data needs: a text name for every number, a codec
 * identifier for the ones that have one, and a certain bound on decoded size for store and
 * deflate. It also reads the LZMA member header in front of an LZMA stream and wraps the CRC-32
 * codec. CodecNames builds on methodName, so every number in a listing shows up as some name.
 */
#include "archive/format/zip/methods.h"

#include <array>
#include <set>
#include <span>
#include <string>

#include "archive/binary.h"
#include "archive/codec/whole_deflate.h"
#include "archive/format/zip/records.h"
#include "archive/format/zip/zip.h"
#include "base/format.h"

namespace qv::archive::zip {

namespace {

// Deflate's longest match (258 bytes) costs at least two bits: one for its
// length code and one for its distance code.
constexpr int64_t kDeflateMostPerByte = 258 * 8 / 2;

}  // namespace

// Several numbers share a name: 2 to 5 are all "reduce", and 20 and 93 are both "zstd". Any other
// number, such as 19, becomes "method-19".
std::string methodName(uint16_t method) {
  switch (method) {
    case 0: return "store";
    case 1: return "shrink";
    case 2:
    case 3:
    case 4:
    case 5: return "reduce";
    case 6: return "implode";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 10: return "dclimplode";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 20:
    case 93: return "zstd";
    case 95: return "xz";
    case 96: return "jpeg";
    case 97: return "wavpack";
    case 98: return "ppmd";
    case 99: return "aes";
    default: return Sprintf("method-%d", method);
  }
}

// Only these numbers get a codec identifier. Shrink, reduce, implode and aes have a name but give
// nullopt here.
std::optional<std::string> methodCodec(uint16_t method) {
  switch (method) {
    case 0: return "store";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 20:
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "ppmd";
    default: return std::nullopt;
  }
}

bool marksItsEnd(uint16_t method) {
  return method == kMethodDeflate || method == kMethodBzip2 || method == kMethodLZMA;
}

Result<codec::lzma::Props> readLzmaHeader(io::Reader& body) {
  std::array<std::byte, 4> head{};
  if (const io::IoResult r = io::ReadFull(body, head); r.err) {
    return Errorf("%w: 머리 %d바이트를 읽지 못했다: %w", ErrLZMAProps, head.size(), r.err);
  }
  // The first two bytes, the SDK version, are skipped. The properties length is the little-endian
  // word at offset 2.
  const uint16_t props_len = LE16(head.data() + 2);
  // Any length other than 5 is refused before the properties are read, so body then stops inside
  // the header.
  if (props_len != 5) return Errorf("%w: 속성 길이가 %d 다 (%d 이어야 한다)", ErrLZMAProps, props_len, 5);
  codec::lzma::Props props{};
  if (const io::IoResult r = io::ReadFull(body, std::as_writable_bytes(std::span(props))); r.err) {
    return Errorf("%w: 속성을 읽지 못했다: %w", ErrLZMAProps, r.err);
  }
  return props;
}

std::vector<std::string> Listing::CodecNames() const {
  std::set<std::string> names;
  // The set sorts the names and keeps each once, so methods {2, 5, 8} give {"deflate", "reduce"}.
  for (const uint16_t id : methods) names.insert(methodName(id));
  return {names.begin(), names.end()};
}

std::optional<int64_t> mostDecoded(uint16_t method, int64_t comp_size) {
  // A negative size means none was recorded, so there is no bound.
  if (comp_size < 0) return std::nullopt;
  switch (method) {
    case kMethodStore: return comp_size;
    case kMethodDeflate: {
      int64_t most = 0;
      // For example, 1000 stored bytes give 1,032,000. A product past int64 is clamped to
      // INT64_MAX instead of wrapping.
      return __builtin_mul_overflow(comp_size, kDeflateMostPerByte, &most) ? INT64_MAX : most;
    }
    default: return std::nullopt;
  }
}

uint32_t crc32Of(uint32_t crc, const void* data, size_t n) {
  return codec::whole::Crc32(crc, std::span(static_cast<const std::byte*>(data), n));
}

}  // namespace qv::archive::zip

#include <string>

#include "archive/codec/whole_deflate.h"
#include "archive/format/zip/records.h"
#include "base/format.h"

namespace qv::archive::zip {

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

uint32_t crc32Of(uint32_t crc, const void* data, size_t n) {
  return codec::whole::Crc32(crc, std::span(static_cast<const std::byte*>(data), n));
}

}  // namespace qv::archive::zip

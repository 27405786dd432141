/*
 * Maps a liblzma return code to this program's error, with tag naming the codec; codes not listed
 * keep their number in a generic decoder error.
 */
#include "archive/codec/liblzma_error.h"

#include "archive/codec/support.h"
#include "archive/errors.h"

namespace qv::archive::codec {

Error LzmaLibraryError(lzma_ret rc, std::string_view tag, uint64_t memusage, uint64_t memlimit) {
  switch (rc) {
    case LZMA_MEM_ERROR: return ErrNoMemory;
    case LZMA_MEMLIMIT_ERROR:
      // Both sizes are truncated to whole MB: 300 MiB asked for under a 256 MiB limit reads 300
      // and 256.
      return Errorf(
          "%w: %s: 이 스트림은 메모리 %d MB 를 요구하는데 상한은 %d MB 다. 메모리 폭탄을 막기 위한 상한이며, "
          "정상 아카이브라면 이 값에 걸리지 않는다",
          ErrNotSupported, tag, memusage / (1024 * 1024), memlimit / (1024 * 1024));
    case LZMA_FORMAT_ERROR: return Corrupt(Sprintf("%s: 형식이 올바르지 않다", tag));
    case LZMA_OPTIONS_ERROR: return Errorf("%s: 지원하지 않는 압축 옵션", tag);
    case LZMA_DATA_ERROR: return Corrupt(Sprintf("%s: 손상된 데이터", tag));
    case LZMA_BUF_ERROR: return io::ErrUnexpectedEOF;
    default: return Errorf("%s: 디코더 오류 %d", tag, static_cast<int>(rc));
  }
}

}  // namespace qv::archive::codec

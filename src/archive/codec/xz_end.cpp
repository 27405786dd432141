/*
 * Walks an xz file's streams from its end back to its start using only footers, indexes and
 * headers. Past any zero padding words, each footer gives its index's size, and the index gives
 * the whole stream's size and its decoded size. A header matching the footer must stand where the
 * stream starts. The decoded sizes are summed over all streams.
 */
#include "archive/codec/xz_end.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/codec/support.h"
#include "archive/errors.h"

namespace qv::archive::codec::xz {

namespace {

constexpr int64_t kHeaderSize = LZMA_STREAM_HEADER_SIZE;
// An index this large describes millions of blocks; past it the walk stops
// without judging, rather than hold it in memory.
constexpr int64_t kMaxIndex = 64 << 20;
// Memory limit handed to liblzma for decoding one index; an index needing more ends the walk with
// ErrNoMemory.
constexpr uint64_t kIndexMemory = 256 << 20;

Error broken(int64_t at, const char* what) {
  return Errorf("%w: xz: %d 바이트 위치의 %s", ErrCorrupt, at, what);
}

struct IndexFree {
  void operator()(lzma_index* i) const { lzma_index_end(i, nullptr); }
};

}  // namespace

End WalkEnd(io::ReaderAt& in, int64_t file_size) {
  End out;
  int64_t pos = file_size;
  int64_t total = 0;
  uint8_t b[kHeaderSize];
  auto read = [&](int64_t at, size_t n, uint8_t* into) {
    return io::ReadFullAt(in, std::as_writable_bytes(std::span(into, n)), at).err;
  };
  while (pos > 0) {
    // Stream padding: whole zero words after a stream.
    if (pos >= 4) {
      if (Error err = read(pos - 4, 4, b)) return {err};
      if (std::all_of(b, b + 4, [](uint8_t x) { return x == 0; })) {
        pos -= 4;
        continue;
      }
    }
    // Fewer than 24 bytes cannot hold both a stream header and a footer, so this end counts as cut
    // rather than damaged.
    if (pos < 2 * kHeaderSize) {
      return {Errorf("%w: xz: 스트림이 잘렸다: %d 바이트로 끝나는 부분에 스트림 꼬리가 없다", ErrCorrupt, pos), true};
    }
    const int64_t footer_at = pos - kHeaderSize;
    if (Error err = read(footer_at, kHeaderSize, b)) return {err};
    lzma_stream_flags footer{};
    const lzma_ret frc = lzma_stream_footer_decode(&footer, b);
    // Missing footer magic means no stream ends here, so the end is marked cut. Any other footer
    // failure, such as a bad CRC, is damage with cut left false.
    if (frc == LZMA_FORMAT_ERROR) {
      return {Errorf("%w: xz: 스트림이 잘렸거나 뒤에 다른 바이트가 있다: %d 바이트 위치에 스트림 꼬리가 없다",
                     ErrCorrupt, footer_at),
              true};
    }
    if (frc != LZMA_OK) return {broken(footer_at, "스트림 꼬리가 손상됐다")};
    const int64_t index_size = static_cast<int64_t>(footer.backward_size);
    // Returns a default End: no damage, cut false and size -1, so the caller learns nothing either
    // way about the file's end.
    if (index_size > kMaxIndex) return {};  // not judged
    const int64_t index_at = footer_at - index_size;
    if (index_at < kHeaderSize) return {broken(footer_at, "스트림 꼬리가 가리키는 인덱스가 파일 앞을 넘는다")};
    std::vector<uint8_t> index(static_cast<size_t>(index_size));
    if (Error err = read(index_at, index.size(), index.data())) return {err};
    lzma_index* raw = nullptr;
    uint64_t memlimit = kIndexMemory;
    size_t used = 0;
    const lzma_ret irc = lzma_index_buffer_decode(&raw, &memlimit, nullptr, index.data(), &used, index.size());
    std::unique_ptr<lzma_index, IndexFree> idx(raw);
    if (irc == LZMA_MEM_ERROR) return {ErrNoMemory};
    if (irc != LZMA_OK || used != index.size()) return {broken(index_at, "인덱스가 손상됐다")};
    // lzma_index_file_size counts the whole stream (header, blocks, index and footer), so pos
    // minus it is the stream's first byte.
    const uint64_t stream_size = lzma_index_file_size(idx.get());
    if (stream_size > static_cast<uint64_t>(pos)) {
      return {broken(index_at, "인덱스가 말하는 스트림이 파일 앞을 넘는다")};
    }
    const int64_t start = pos - static_cast<int64_t>(stream_size);
    if (Error err = read(start, kHeaderSize, b)) return {err};
    lzma_stream_flags header{};
    if (lzma_stream_header_decode(&header, b) != LZMA_OK || lzma_stream_flags_compare(&header, &footer) != LZMA_OK) {
      return {broken(start, "인덱스가 말하는 스트림 시작에 맞는 스트림 헤더가 없다")};
    }
    const uint64_t decoded = lzma_index_uncompressed_size(idx.get());
    if (decoded > static_cast<uint64_t>(INT64_MAX - total)) return {broken(index_at, "인덱스의 크기가 범위를 넘는다")};
    total += static_cast<int64_t>(decoded);
    pos = start;
  }
  out.size = total;
  return out;
}

}  // namespace qv::archive::codec::xz

#include "archive/format/stream/frame_walk.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "archive/binary.h"
#include "archive/codec/lz4_frames.h"
#include "archive/codec/trailer.h"
#include "archive/errors.h"

namespace qv::archive::stream {

namespace {

// The walk over one file: a cursor with checked reads.
class Cursor {
 public:
  Cursor(io::ReaderAt& in, int64_t size, std::string_view tag) : in_(in), size_(size), tag_(tag) {}

  int64_t At() const { return at_; }
  bool AtEnd() const { return at_ >= size_; }

  // Reads n bytes (n <= 16) at the cursor and moves past them; false and a
  // cut when the file ends first, false and the read's error when it fails.
  bool Take(size_t n, std::array<uint8_t, 16>& out) {
    if (size_ - at_ < static_cast<int64_t>(n)) return Cut(at_);
    const io::IoResult got = io::ReadFullAt(in_, std::as_writable_bytes(std::span(out).first(n)), at_);
    if (got.err) {
      walk.damage = got.err;
      return false;
    }
    at_ += static_cast<int64_t>(n);
    return true;
  }
  // Reads n bytes (n <= 16) at the cursor and stays there; false and a cut
  // when the file ends first.
  bool Peek(size_t n, std::array<uint8_t, 16>& out) {
    if (!Take(n, out)) return false;
    at_ -= static_cast<int64_t>(n);
    return true;
  }
  // Moves past n bytes of data that must lie inside the file.
  bool Skip(int64_t n, int64_t from) {
    int64_t end = 0;
    if (n < 0 || __builtin_add_overflow(at_, n, &end) || end > size_) return Cut(from);
    at_ = end;
    return true;
  }
  bool Cut(int64_t from) {
    walk.cut = true;
    walk.damage = Errorf("%w: %s 스트림이 잘렸다: %d 바이트 위치에서 시작한 부분이 파일 끝(%d 바이트)을 넘는다",
                         ErrCorrupt, std::string(tag_), from, size_);
    return false;
  }
  bool Broken(int64_t at, std::string_view what) {
    walk.damage = Errorf("%w: %s: %d 바이트 위치의 %s", ErrCorrupt, std::string(tag_), at, std::string(what));
    return false;
  }
  // What follows a whole frame that is not one.
  void Trailing(int64_t at) {
    walk.damage = codec::TrailingBytes(std::string(tag_), at);
    trailing_ = true;
  }
  // Adds a frame's declared size; a frame without one makes the sum unknown.
  void Declared(int64_t n) {
    if (unknown_ || n < 0 || __builtin_add_overflow(sum_, n, &sum_)) unknown_ = true;
  }
  FrameWalk Done() {
    if ((!walk.damage || trailing_) && !unknown_) walk.size = sum_;
    return walk;
  }

  FrameWalk walk;

 private:
  io::ReaderAt& in_;
  int64_t size_;
  std::string_view tag_;
  int64_t at_ = 0;
  int64_t sum_ = 0;
  bool unknown_ = false;
  bool trailing_ = false;
};

uint64_t le(const std::array<uint8_t, 16>& b, size_t from, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[from + i]) << (8 * i);
  return v;
}

bool skippable(const std::array<uint8_t, 16>& b) {
  return (b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18;
}

// A skippable frame after its magic: a 32-bit size, then that many bytes.
bool skipFrame(Cursor& c, int64_t start) {
  std::array<uint8_t, 16> b{};
  if (!c.Take(4, b)) return false;
  return c.Skip(static_cast<int64_t>(le(b, 0, 4)), start);
}

constexpr int64_t kZstdBlockMax = 128 * 1024;

bool zstdFrame(Cursor& c, int64_t start) {
  std::array<uint8_t, 16> b{};
  if (!c.Take(1, b)) return false;
  const ZstdDescriptor d = zstdDescriptor(b[0]);
  if (d.reserved) return c.Broken(start, "프레임 헤더에 예약된 비트가 있다");
  const size_t rest = d.FieldsSize();
  if (rest > 0 && !c.Take(rest, b)) return false;
  c.Declared(zstdContentSize(d, std::span(b).subspan(d.window + d.dict, d.content_size)));
  for (;;) {
    const int64_t at = c.At();
    if (!c.Take(3, b)) return false;
    const uint32_t h = static_cast<uint32_t>(le(b, 0, 3));
    const bool last = (h & 1) != 0;
    const unsigned type = (h >> 1) & 3;
    const int64_t size = h >> 3;
    if (type == 3) return c.Broken(at, "블록 종류가 예약된 값이다");
    if (size > kZstdBlockMax) return c.Broken(at, "블록 크기가 상한을 넘는다");
    if (!c.Skip(type == 1 ? 1 : size, at)) return false;
    if (last) break;
  }
  return !d.checksum || c.Take(4, b);
}

bool lz4Frame(Cursor& c, int64_t start) {
  std::array<uint8_t, 16> b{};
  if (!c.Take(2, b)) return false;
  const unsigned flg = b[0];
  const unsigned bd = b[1];
  if ((flg >> 6) != 1) return c.Broken(start, "프레임 버전이 1이 아니다");
  const bool block_checksum = (flg & 0x10) != 0;
  const bool content_size = (flg & 0x08) != 0;
  const bool content_checksum = (flg & 0x04) != 0;
  const bool dict = (flg & 0x01) != 0;
  const unsigned max_code = (bd >> 4) & 7;
  if (max_code < 4) return c.Broken(start, "블록 최대 크기가 정의되지 않은 값이다");
  const int64_t block_max = int64_t{1} << (8 + 2 * max_code);
  const size_t rest = (content_size ? 8 : 0) + (dict ? 4 : 0) + 1;
  if (!c.Take(rest, b)) return false;
  c.Declared(content_size ? static_cast<int64_t>(std::min<uint64_t>(le(b, 0, 8), INT64_MAX)) : -1);
  for (;;) {
    const int64_t at = c.At();
    if (!c.Take(4, b)) return false;
    const uint32_t word = static_cast<uint32_t>(le(b, 0, 4));
    if (word == 0) break;
    const int64_t size = word & 0x7FFFFFFF;
    if (size > block_max) return c.Broken(at, "블록 크기가 프레임의 최대 블록 크기를 넘는다");
    if (!c.Skip(size + (block_checksum ? 4 : 0), at)) return false;
  }
  return !content_checksum || c.Take(4, b);
}

// A legacy frame's blocks after its magic, up to the end of the file or the
// magic of a next frame, which is left for the caller. Nothing marks the
// frame's end but what follows it, so any other word where a size belongs
// is damage, never bytes after the stream.
bool lz4LegacyFrame(Cursor& c, int64_t) {
  c.Declared(-1);
  std::array<uint8_t, 16> b{};
  while (!c.AtEnd()) {
    const int64_t at = c.At();
    if (!c.Peek(4, b)) return false;
    const uint32_t word = static_cast<uint32_t>(le(b, 0, 4));
    if (word > codec::lz4::kLegacyBlockBound) {
      if (codec::lz4::BeginsFrame(word)) return true;
      return c.Broken(at, "값이 블록 크기의 상한을 넘고 다음 프레임의 시작도 아니다");
    }
    if (!c.Take(4, b) || !c.Skip(word, at)) return false;
  }
  return true;
}

}  // namespace

namespace {

// A frame kind of a format: its magic, and the walk over one such frame
// once the magic has been read at `start`.
struct FrameKind {
  std::string_view magic;
  bool (*frame)(Cursor&, int64_t);
};

// The frames of zstd and LZ4, which share a layout: a four-byte magic per
// frame, skippable frames between them, and whatever follows the last
// frame.
FrameWalk walkFrames(io::ReaderAt& in, int64_t file_size, const char* codec, std::span<const FrameKind> kinds,
                     const char* not_a_frame) {
  Cursor c(in, file_size, codec);
  std::array<uint8_t, 16> b{};
  while (!c.AtEnd()) {
    const int64_t start = c.At();
    // A next frame cut inside its magic is a cut stream; other bytes
    // after a whole frame are none (as the decoder reads them).
    const int64_t left = file_size - start;
    if (left < 4) {
      (void)c.Take(static_cast<size_t>(left), b);
      const std::string_view held(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(left));
      const bool cut_frame = std::any_of(kinds.begin(), kinds.end(),
                                         [&](const FrameKind& k) { return k.magic.substr(0, 3).starts_with(held); });
      if (cut_frame || (b[0] & 0xF0) == 0x50) {
        c.Cut(start);
      } else {
        c.Trailing(start);
      }
      return c.Done();
    }
    if (!c.Take(4, b)) return c.Done();
    const std::string_view magic(reinterpret_cast<const char*>(b.data()), 4);
    const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const FrameKind& k) { return k.magic == magic; });
    bool ok = false;
    if (kind != kinds.end()) {
      ok = kind->frame(c, start);
    } else if (skippable(b)) {
      ok = skipFrame(c, start);
    } else if (start == 0) {
      ok = c.Broken(0, not_a_frame);
    } else {
      c.Trailing(start);
    }
    if (!ok) return c.Done();
  }
  return c.Done();
}

}  // namespace

ZstdDescriptor zstdDescriptor(uint8_t d) {
  ZstdDescriptor out;
  out.reserved = (d & 0x08) != 0;
  out.checksum = (d & 0x04) != 0;
  const bool single = (d & 0x20) != 0;
  out.window = single ? 0 : 1;
  static constexpr size_t kDictSizes[4] = {0, 1, 2, 4};
  out.dict = kDictSizes[d & 3];
  static constexpr size_t kContentSizes[4] = {0, 2, 4, 8};
  out.content_size = (d >> 6) == 0 && single ? 1 : kContentSizes[d >> 6];
  return out;
}

int64_t zstdContentSize(const ZstdDescriptor& d, std::span<const uint8_t> field) {
  if (d.content_size == 0 || field.size() < d.content_size) return -1;
  uint64_t v = 0;
  for (size_t i = 0; i < d.content_size; ++i) v |= static_cast<uint64_t>(field[i]) << (8 * i);
  if (d.content_size == 2) v += 256;
  return v > (uint64_t{1} << 62) ? -1 : static_cast<int64_t>(v);
}

FrameWalk walkZstd(io::ReaderAt& in, int64_t file_size) {
  static constexpr FrameKind kKinds[] = {{std::string_view("\x28\xB5\x2F\xFD", 4), zstdFrame}};
  return walkFrames(in, file_size, "zstd", kKinds, "프레임 시작이 zstd 프레임이 아니다");
}

FrameWalk walkLz4(io::ReaderAt& in, int64_t file_size) {
  static constexpr FrameKind kKinds[] = {{std::string_view("\x04\x22\x4D\x18", 4), lz4Frame},
                                         {std::string_view("\x02\x21\x4C\x18", 4), lz4LegacyFrame}};
  return walkFrames(in, file_size, "lz4", kKinds, "프레임 시작이 LZ4 프레임이 아니다");
}

}  // namespace qv::archive::stream

/*
 * Opens classic LZMA streams with liblzma's alone decoder. The 13-byte header is either read from
 * the source or built from the "props" and "raw_size" parameters. Its dictionary size is checked
 * against kDictCap before the decoder starts. The header is then primed into the decoder, and only
 * a header read from the source is consumed from the input.
 */
#include "archive/codec/lzma.h"

#include <any>
#include <cstring>
#include <limits>
#include <vector>

#include "archive/codec/liblzma_decoder.h"
#include "archive/codec/support.h"

namespace qv::archive::codec::lzma {

const Error ErrProps = NewError("lzma: 속성이 5바이트가 아니다");
const Error ErrDictTooLarge = NewError("lzma: 사전 크기가 상한을 넘는다");

namespace {

constexpr size_t kHeaderSize = 13;

// Bytes 1 to 4 of the properties, little-endian; byte 0 is not part of it. For example, 00 00 00
// 01 gives 1 << 24, which is 16 MiB.
uint32_t DictSize(const uint8_t* props) {
  return static_cast<uint32_t>(props[1]) | static_cast<uint32_t>(props[2]) << 8 |
         static_cast<uint32_t>(props[3]) << 16 | static_cast<uint32_t>(props[4]) << 24;
}

template <class Byte>
Result<std::optional<Props>> FromList(const std::vector<Byte>& v) {
  if (v.size() != 5) return Errorf("%w (%d바이트를 받았다)", ErrProps, v.size());
  Props out;
  std::memcpy(out.data(), v.data(), 5);
  return std::optional<Props>(out);
}

}  // namespace

Result<std::optional<Props>> PropsOf(const Params& p) {
  const std::any* v = p.Get("props");
  if (v == nullptr) return std::optional<Props>();
  if (const auto* b = std::any_cast<std::vector<uint8_t>>(v)) return FromList(*b);
  if (const auto* b = std::any_cast<std::vector<std::byte>>(v)) return FromList(*b);
  return ErrProps;
}

std::array<uint8_t, 13> ClassicHeader(const Props& props, int64_t raw_size) {
  std::array<uint8_t, 13> h{};
  std::memcpy(h.data(), props.data(), props.size());
  // For example, raw_size 1000 writes E8 03 followed by six zero bytes into bytes 5 to 12.
  const uint64_t size = raw_size < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(raw_size);
  for (int i = 0; i < 8; ++i) h[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  return h;
}

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params& p) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    Result<std::optional<Props>> props = PropsOf(p);
    if (!props) return props.error();
    auto d = std::make_unique<LzmaDecoder>(source, "lzma", UINT64_MAX);
    InputBuffer& in = d->Input();
    std::array<uint8_t, 13> header{};
    if (*props) {
      header = ClassicHeader(**props, p.Int("raw_size", -1));
    } else {
      // A source shorter than the header is a cut stream, so plain EOF is reported as unexpected
      // EOF.
      if (Error err = in.Need(kHeaderSize)) return err == io::ErrEOF ? io::ErrUnexpectedEOF : err;
      std::memcpy(header.data(), in.Data().data(), kHeaderSize);
    }
    const uint32_t dict = DictSize(header.data());
    if (dict > kDictCap) {
      return Errorf(
          "%w: 이 스트림은 사전 %d MB 를 요구하는데 상한은 %d MB 다. 메모리 폭탄을 막기 위한 상한이며, "
          "정상 아카이브라면 이 값에 걸리지 않는다",
          ErrDictTooLarge, dict / (1024 * 1024), kDictCap / (1024 * 1024));
    }
    // The dictionary is capped above, so liblzma needs no limit of its own.
    const lzma_ret rc = lzma_alone_decoder(d->Stream(), UINT64_MAX);
    if (rc != LZMA_OK) return d->LibraryError(rc);
    Result<size_t> used = d->Prime(std::as_bytes(std::span(header)));
    if (!used) return used.error();
    // The decoder must take the whole header at once; taking fewer bytes is reported as a format
    // error.
    if (*used != kHeaderSize) return d->LibraryError(LZMA_FORMAT_ERROR);
    // The header was only looked at so far. It leaves the input once the decoder has accepted it,
    // and a header built from "props" was never in the input.
    if (!*props) in.Consume(kHeaderSize);
    return io::ReadCloserPtr(std::move(d));
  });
}

int64_t MemoryFor(const Params& p, bool for_writing) {
  if (for_writing) return 0;
  constexpr int64_t kUnknown = 80 * kMiB;
  try {
    Result<std::optional<Props>> props = PropsOf(p);
    if (!props || !*props) return kUnknown;
    // For example, a 64 MiB dictionary is estimated at 80 MiB.
    return static_cast<int64_t>(DictSize((*props)->data())) + 16 * kMiB;
  } catch (...) {
    return kUnknown;  // an estimate never fails
  }
}

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "lzma", .NewReader = NewReader, .MemoryFor = MemoryFor, .Concurrency = 0};
}

}  // namespace qv::archive::codec::lzma

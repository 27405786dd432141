#include <cstring>
#include <span>

#include "archive/codec/liblzma_decoder.h"
#include "archive/codec/read_only.h"
#include "archive/codec/support.h"
#include "archive/codec/trailer.h"

namespace qv::archive::codec::xz {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
// Stream padding comes in whole 32-bit words.
constexpr int64_t kPaddingUnit = 4;

// What may follow a stream, as xz itself reads a file: stream padding, then
// the end or another stream. liblzma's own concatenated mode cannot tell
// bytes after a complete stream from damage inside the next one, so each
// stream is decoded on its own and what lies between them is read here.
Result<bool> NextStream(LzmaDecoder& d) {
  InputBuffer& in = d.Input();
  const int64_t stream_end = in.Consumed();
  Result<int64_t> zeros = SkipZeros(in);
  if (!zeros) return zeros.error();
  if (*zeros % kPaddingUnit != 0) return TrailingBytes("xz", stream_end);
  if (in.Empty() && in.SourceEnded()) return false;
  Result<bool> cut = CutMagic(in, std::as_bytes(std::span(kMagic)));
  if (!cut) return cut.error();
  if (*cut) return io::ErrUnexpectedEOF;
  Result<bool> magic = StartsWith(in, std::as_bytes(std::span(kMagic)));
  if (!magic) return magic.error();
  if (!*magic) return TrailingBytes("xz", stream_end);
  const lzma_ret rc = lzma_stream_decoder(d.Stream(), kMemLimit, 0);
  if (rc != LZMA_OK) return d.LibraryError(rc);
  return true;
}

}  // namespace

Result<io::ReadCloserPtr> NewReader(io::Reader& source, const Params&) {
  return NoThrow([&]() -> Result<io::ReadCloserPtr> {
    auto d = std::make_unique<LzmaDecoder>(source, "xz", kMemLimit);
    const lzma_ret rc = lzma_stream_decoder(d->Stream(), kMemLimit, 0);
    if (rc != LZMA_OK) return d->LibraryError(rc);
    d->SetFollow(NextStream);
    // Only the stream header is checked here; block headers (and the memory
    // they ask for) come with the first Read.
    InputBuffer& in = d->Input();
    Error short_read = in.Need(kHeaderSize);
    if (short_read && short_read != io::ErrEOF && short_read != io::ErrUnexpectedEOF) return short_read;
    const std::span<const std::byte> have = in.Data().first(std::min(in.Data().size(), kHeaderSize));
    if (std::memcmp(have.data(), kMagic, std::min(have.size(), sizeof kMagic)) != 0) {
      return d->LibraryError(LZMA_FORMAT_ERROR);
    }
    if (have.size() < kHeaderSize) return io::ErrUnexpectedEOF;
    Result<size_t> used = d->Prime(have);
    if (!used) return used.error();
    in.Consume(*used);
    return io::ReadCloserPtr(std::move(d));
  });
}

int64_t MemoryFor(const Params&, bool for_writing) { return for_writing ? 0 : 80 * kMiB; }

archive::Codec CodecRecord() {
  return archive::Codec{.ID = "xz", .NewReader = NewReader, .MemoryFor = MemoryFor, .Concurrency = 2};
}

}  // namespace qv::archive::codec::xz

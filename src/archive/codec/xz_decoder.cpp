#include "archive/codec/xz_decoder.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "archive/codec/liblzma_error.h"
#include "archive/codec/support.h"
#include "archive/codec/trailer.h"

namespace qv::archive::codec::xz {

namespace {

constexpr uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
// Stream padding comes in whole 32-bit words.
constexpr int64_t kPaddingUnit = 4;

constexpr uint64_t kThreadedMemoryPerThread = uint64_t{64} << 20;

std::span<const std::byte> Magic() { return std::as_bytes(std::span(kMagic)); }

// Whether a block's own check confirms its bytes: not under check type none,
// nor under a check this liblzma skips because it cannot compute it.
bool BlockCheckConfirms(lzma_check check) { return check != LZMA_CHECK_NONE && lzma_check_is_supported(check); }

}  // namespace

XzDecoder::XzDecoder(io::Reader& source, uint64_t memlimit, uint32_t threads)
    : StreamDecoder(source, 64 * 1024), memlimit_(memlimit), threads_(threads) {
  for (lzma_filter& f : filters_) f = {LZMA_VLI_UNKNOWN, nullptr};
}

XzDecoder::~XzDecoder() { Release(); }

void XzDecoder::Release() {
  lzma_end(&strm_);
  lzma_end(&mt_);
  lzma_index_hash_end(index_, nullptr);
  index_ = nullptr;
}

Error XzDecoder::LibraryError(lzma_ret rc, uint64_t memusage) const {
  return LzmaLibraryError(rc, "xz", memusage, memlimit_);
}

Error XzDecoder::Start() {
  InputBuffer& in = Input();
  Error short_read = in.Need(LZMA_STREAM_HEADER_SIZE);
  if (short_read && short_read != io::ErrEOF && short_read != io::ErrUnexpectedEOF) return short_read;
  const std::span<const std::byte> have = in.Data().first(std::min<size_t>(in.Data().size(), LZMA_STREAM_HEADER_SIZE));
  if (std::memcmp(have.data(), kMagic, std::min(have.size(), sizeof kMagic)) != 0) {
    return LibraryError(LZMA_FORMAT_ERROR);
  }
  if (have.size() < LZMA_STREAM_HEADER_SIZE) return io::ErrUnexpectedEOF;
  const Step s = StreamHeader(have);
  if (s.err) return s.err;
  in.Consume(s.used);
  return {};
}

size_t XzDecoder::Gather(std::span<const std::byte> in, size_t want) {
  const size_t n = std::min(in.size(), want - have_);
  if (n == 0) return 0;  // in may be empty, with no storage behind it
  std::memcpy(head_.data() + have_, in.data(), n);
  have_ += n;
  return n;
}

StreamDecoder::Step XzDecoder::Decode(std::span<const std::byte> in, std::span<std::byte> out, bool) {
  // One part, or one step of a block, per call. Input cut inside a part
  // takes nothing once the source has ended, which the caller reads as a
  // cut stream.
  switch (part_) {
    case Part::kStreamHeader: return StreamHeader(in);
    case Part::kBlockHeader: return BlockHeader(in);
    case Part::kBlock: return Block(in, out);
    case Part::kIndex: return Index(in);
    case Part::kFooter: return Footer(in);
    case Part::kThreaded: return Threaded(in, out);
    case Part::kEnded: break;
  }
  return {.end = true};
}

StreamDecoder::Step XzDecoder::StreamHeader(std::span<const std::byte> in) {
  const size_t used = Gather(in, LZMA_STREAM_HEADER_SIZE);
  if (have_ < LZMA_STREAM_HEADER_SIZE) return {.used = used};
  have_ = 0;
  lzma_ret rc = lzma_stream_header_decode(&flags_, head_.data());
  if (rc != LZMA_OK) return {.used = used, .err = LibraryError(rc)};
  std::memcpy(streamHead_.data(), head_.data(), streamHead_.size());
  blocks_ = 0;
  lzma_index_hash* fresh = lzma_index_hash_init(index_, nullptr);
  if (fresh == nullptr) return {.used = used, .err = ErrNoMemory};
  index_ = fresh;
  part_ = Part::kBlockHeader;
  return {.used = used};
}

StreamDecoder::Step XzDecoder::BlockHeader(std::span<const std::byte> in) {
  if (have_ == 0) {
    if (in.empty()) return {};
    const auto first = static_cast<uint8_t>(in[0]);
    if (first == kIndexIndicator) {
      part_ = Part::kIndex;
      return Index(in);
    }
    want_ = lzma_block_header_size_decode(first);
  }
  const size_t used = Gather(in, want_);
  if (have_ < want_) return {.used = used};
  have_ = 0;
  block_ = lzma_block{};
  block_.version = 1;
  block_.header_size = static_cast<uint32_t>(want_);
  block_.check = flags_.check;
  block_.filters = filters_.data();
  lzma_ret rc = lzma_block_header_decode(&block_, nullptr, head_.data());
  if (rc != LZMA_OK) return {.used = used, .err = LibraryError(rc)};
  // The filters' options are only needed to set the decoder up; liblzma
  // copies what it keeps.
  const uint64_t memusage = lzma_raw_decoder_memusage(filters_.data());
  const bool threaded = threads_ > 1 && blocks_++ == 0 && block_.compressed_size != LZMA_VLI_UNKNOWN &&
                        block_.uncompressed_size != LZMA_VLI_UNKNOWN;
  if (memusage == UINT64_MAX) {
    rc = LZMA_OPTIONS_ERROR;
  } else if (memusage > memlimit_) {
    rc = LZMA_MEMLIMIT_ERROR;
  } else if (threaded && StartThreaded()) {
    lzma_filters_free(filters_.data(), nullptr);
    part_ = Part::kThreaded;
    return {.used = used};
  } else {
    rc = lzma_block_decoder(&strm_, &block_);
  }
  lzma_filters_free(filters_.data(), nullptr);
  if (rc != LZMA_OK) return {.used = used, .err = LibraryError(rc, memusage)};
  part_ = Part::kBlock;
  return {.used = used};
}

StreamDecoder::Step XzDecoder::Block(std::span<const std::byte> in, std::span<std::byte> out) {
  strm_.next_in = reinterpret_cast<const uint8_t*>(in.data());
  strm_.avail_in = in.size();
  strm_.next_out = reinterpret_cast<uint8_t*>(out.data());
  strm_.avail_out = out.size();
  const lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
  Step s{.used = in.size() - strm_.avail_in, .made = out.size() - strm_.avail_out};
  strm_.next_in = nullptr;
  strm_.avail_in = 0;
  strm_.next_out = nullptr;
  strm_.avail_out = 0;
  if (rc != LZMA_STREAM_END) {
    if (rc != LZMA_OK) s.err = LibraryError(rc);
    return s;
  }
  // The block ended where its header and its data agree, and its check (if
  // any) passed. Its sizes are what the index must list.
  if (lzma_index_hash_append(index_, lzma_block_unpadded_size(&block_), block_.uncompressed_size) != LZMA_OK) {
    s.err = LibraryError(LZMA_DATA_ERROR);
    return s;
  }
  s.checked = BlockCheckConfirms(flags_.check);
  part_ = Part::kBlockHeader;
  return s;
}

StreamDecoder::Step XzDecoder::Index(std::span<const std::byte> in) {
  // liblzma refuses a call without input.
  if (in.empty()) return {};
  size_t pos = 0;
  const lzma_ret rc = lzma_index_hash_decode(index_, reinterpret_cast<const uint8_t*>(in.data()), &pos, in.size());
  Step s{.used = pos};
  if (rc == LZMA_STREAM_END) {
    part_ = Part::kFooter;
  } else if (rc != LZMA_OK) {
    s.err = LibraryError(rc);
  }
  return s;
}

StreamDecoder::Step XzDecoder::Footer(std::span<const std::byte> in) {
  const size_t used = Gather(in, LZMA_STREAM_HEADER_SIZE);
  if (have_ < LZMA_STREAM_HEADER_SIZE) return {.used = used};
  have_ = 0;
  lzma_stream_flags footer{};
  lzma_ret rc = lzma_stream_footer_decode(&footer, head_.data());
  // A footer without its magic is damage, not another format.
  if (rc == LZMA_FORMAT_ERROR) rc = LZMA_DATA_ERROR;
  if (rc == LZMA_OK && footer.backward_size != lzma_index_hash_size(index_)) rc = LZMA_DATA_ERROR;
  if (rc == LZMA_OK) rc = lzma_stream_flags_compare(&flags_, &footer);
  if (rc != LZMA_OK) return {.used = used, .err = LibraryError(rc)};
  part_ = Part::kEnded;
  return {.used = used, .end = true};
}

bool XzDecoder::StartThreaded() {
  lzma_mt mt{};
  mt.threads = threads_;
  // Blocks in flight hold their input and output whole: about two per
  // thread keeps every thread busy, as xz itself does, and a block that
  // alone needs more is decoded on the caller's thread instead.
  mt.memlimit_threading = std::min<uint64_t>(memlimit_, uint64_t{threads_} * kThreadedMemoryPerThread);
  mt.memlimit_stop = memlimit_;
  if (lzma_stream_decoder_mt(&mt_, &mt) != LZMA_OK) return false;
  // The decoder reads the stream from its start: the two headers already
  // read here are given to it first. They make no output.
  for (const std::span<const uint8_t> head :
       {std::span<const uint8_t>(streamHead_), std::span<const uint8_t>(head_).first(want_)}) {
    mt_.next_in = head.data();
    mt_.avail_in = head.size();
    mt_.next_out = nullptr;
    mt_.avail_out = 0;
    const lzma_ret rc = lzma_code(&mt_, LZMA_RUN);
    if (rc != LZMA_OK || mt_.avail_in != 0 || mt_.total_out != 0) {
      lzma_end(&mt_);
      mt_ = LZMA_STREAM_INIT;
      return false;
    }
  }
  mt_.next_in = nullptr;
  mtMade_ = 0;
  layout_.Start(flags_.check, lzma_block_total_size(&block_) - block_.header_size, block_.uncompressed_size);
  return true;
}

StreamDecoder::Step XzDecoder::Threaded(std::span<const std::byte> in, std::span<std::byte> out) {
  // Input up to the next block header and no further, and output up to
  // the next block end: a step never passes a block end it cannot place.
  in = in.first(std::min(in.size(), layout_.Limit(in)));
  std::deque<uint64_t>& ends = layout_.Ends();
  while (!ends.empty() && ends.front() < mtMade_) ends.pop_front();
  size_t room = out.size();
  for (const uint64_t end : ends) {
    if (end > mtMade_) {
      room = static_cast<size_t>(std::min<uint64_t>(room, end - mtMade_));
      break;
    }
  }
  mt_.next_out = reinterpret_cast<uint8_t*>(out.data());
  mt_.avail_out = room;
  mt_.next_in = reinterpret_cast<const uint8_t*>(in.data());
  mt_.avail_in = in.size();
  lzma_ret rc = lzma_code(&mt_, LZMA_RUN);
  // A call right after one that filled the output returns at once when it
  // gets no input; asked again, it waits for the blocks being decoded.
  if (rc == LZMA_OK && in.empty() && mt_.avail_out == room) rc = lzma_code(&mt_, LZMA_RUN);
  Step s{.used = in.size() - mt_.avail_in, .made = room - mt_.avail_out};
  mt_.next_in = nullptr;
  mt_.avail_in = 0;
  mt_.next_out = nullptr;
  mt_.avail_out = 0;
  layout_.Took(in.first(s.used));
  const bool confirms = BlockCheckConfirms(flags_.check);
  // Bytes past a block's end come only once that block passed its check.
  if (s.made > 0 && !ends.empty() && ends.front() == mtMade_) {
    s.checked_before = confirms;
    ends.pop_front();
  }
  mtMade_ += s.made;
  // The index is read only once every block was given out and passed.
  if (layout_.AtIndex()) s.checked = confirms;
  if (rc == LZMA_STREAM_END) {
    // Its threads and buffers go now, not when the reader is closed.
    lzma_end(&mt_);
    mt_ = LZMA_STREAM_INIT;
    part_ = Part::kEnded;
    s.end = true;
  } else if (rc != LZMA_OK) {
    s.err = LibraryError(rc);
  }
  return s;
}

// What may follow a stream, as xz itself reads a file: stream padding, then
// the end or another stream. Each stream is decoded on its own, so that
// bytes after a complete stream are told apart from damage inside the next.
Result<bool> XzDecoder::NextStream() {
  InputBuffer& in = Input();
  const int64_t stream_end = in.Consumed();
  Result<int64_t> zeros = SkipZeros(in);
  if (!zeros) return zeros.error();
  if (*zeros % kPaddingUnit != 0) return TrailingBytes("xz", stream_end);
  if (in.Empty() && in.SourceEnded()) return false;
  Result<bool> cut = CutMagic(in, Magic());
  if (!cut) return cut.error();
  if (*cut) return io::ErrUnexpectedEOF;
  Result<bool> magic = StartsWith(in, Magic());
  if (!magic) return magic.error();
  if (!*magic) return TrailingBytes("xz", stream_end);
  part_ = Part::kStreamHeader;
  return true;
}

}  // namespace qv::archive::codec::xz

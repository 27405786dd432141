#include "archive/format/cab/folder_stream.h"

#include <algorithm>
#include <cstring>

#include "archive/binary.h"
#include "archive/codec/zlib_coder.h"
#include "archive/errors.h"
#include "base/format.h"
#include "base/scope.h"

namespace qv::archive::cab {

namespace {

constexpr size_t kInflateInput = 16 * 1024;
// The LZX bit source is cut back once this much of it is consumed.
constexpr size_t kLZXSourceCut = 65536;

// A block's data, read by the inflater where it lies.
class spanReader final : public io::Reader {
 public:
  explicit spanReader(std::span<const std::byte> b) : b_(b) {}
  io::IoResult Read(std::span<std::byte> p) override {
    if (b_.empty()) return {0, io::ErrEOF};
    const size_t n = std::min(p.size(), b_.size());
    std::memcpy(p.data(), b_.data(), n);
    b_ = b_.subspan(n);
    return {n, {}};
  }

 private:
  std::span<const std::byte> b_;
};

}  // namespace

uint32_t checksum(std::string_view b, uint32_t seed) {
  // XOR is order-free: 64-bit words in four lanes fold to the same 32-bit
  // sum as the words one by one, at memory speed (the stored pass checks
  // every byte of the cabinet).
  uint64_t lane[4] = {};
  size_t i = 0;
  for (; i + 32 <= b.size(); i += 32) {
    for (size_t k = 0; k < 4; ++k) lane[k] ^= LE64(b.data() + i + 8 * k);
  }
  const uint64_t folded = lane[0] ^ lane[1] ^ lane[2] ^ lane[3];
  uint32_t c = seed ^ static_cast<uint32_t>(folded) ^ static_cast<uint32_t>(folded >> 32);
  for (; i + 4 <= b.size(); i += 4) c ^= LE32(b.data() + i);
  const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i + k])); };
  switch (b.size() - i) {
    case 3: c ^= at(0) << 16 | at(1) << 8 | at(2); break;
    case 2: c ^= at(0) << 8 | at(1); break;
    case 1: c ^= at(0); break;
    default: break;
  }
  return c;
}

uint32_t blockChecksum(std::string_view data, std::string_view size_fields) {
  return checksum(size_fields, checksum(data, 0));
}

folderStream::folderStream(const Context& ctx, const folder& f, int64_t* budget)
    : ctx_(ctx), f_(f), budget_(budget), walk_(f) {}

folderStream::~folderStream() = default;

std::span<std::byte> folderStream::blockBytes::resize(size_t n) {
  if (!room) room = std::make_unique_for_overwrite<std::byte[]>(kMaxJoinedInput);
  size = n;
  return span();
}

Error folderStream::readFrames(blockBytes& data, int& out_len) {
  data.size = 0;
  for (int piece = 0; piece < kMaxBlockPieces; ++piece) {
    // A split block goes on in the blocks after it, which must be there.
    if (piece > 0 && !walk_.more()) {
      const std::string cut = f_.cutBack.value_or("");
      const std::string where = safePartName(cut) ? "이어지는 조각(" + cut + ")" : std::string("이어지는 조각");
      return Errorf(
          "%w: 블록 %d 이 다음 조각으로 이어진다고 하는데 %s 을 열지 못했다 — 묶음의 조각을 모두 같은 폴더에 두고 다시 연다",
          ErrMissingVolume, blk_, where);
    }
    const part& p = walk_.cabinet();
    if (p.cut() && !InRange(walk_.at(), kBlockHeaderSize + int64_t{p.dataReserve}, p.size)) return missingBlock(p);
    Result<blockHeader> hdr = walk_.header();
    if (!hdr) return Errorf("%s 의 블록 %d 의 헤더: %w", p.name, blk_, hdr.error());
    if (hdr->uncomp > kMaxBlockOutput) {
      return Errorf("%w: 블록 %d 이 %d 바이트를 낸다고 한다 (상한 %d)", ErrCorrupt, blk_, hdr->uncomp, kMaxBlockOutput);
    }
    if (p.cut() && !hdr->whole()) return missingBlock(p);
    // Pieces of a split block are joined in place.
    const size_t at = data.size;
    const size_t joined = at + static_cast<size_t>(hdr->comp);
    if (joined > static_cast<size_t>(kMaxJoinedInput)) {
      return Errorf("%w: 블록 하나의 압축 바이트가 %d 를 넘는다 (상한 %d)", ErrCorrupt, joined, kMaxJoinedInput);
    }
    const std::span<std::byte> bytes = data.resize(joined).subspan(at);
    if (Error err = p.readInto(hdr->dataAt(), bytes)) {
      return Errorf("%s 의 블록 %d 의 자료: %w", p.name, blk_, err);
    }
    if (hdr->checksum != 0) {
      const std::string_view got(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      const uint32_t computed = blockChecksum(got, std::string_view(hdr->raw).substr(4, 4));
      if (computed != hdr->checksum) {
        return Errorf("%w: 블록 %d 의 검사값이 다르다 (적힌 값 %#08x, 잰 값 %#08x)", ErrCorrupt, blk_, hdr->checksum,
                      computed);
      }
    }
    ++blk_;
    walk_.pass(*hdr);
    if (hdr->uncomp != 0) {
      out_len = hdr->uncomp;
      return {};
    }
  }
  return Errorf("%w: 블록 하나가 CFDATA %d개를 넘게 갈려 있다", ErrCorrupt, kMaxBlockPieces);
}

// A block that a cabinet cut short does not hold whole is missing, whatever
// its header would have said.
Error folderStream::missingBlock(const part& p) const {
  return Errorf("%w: %s 가 잘려서 블록 %d 이 온전하지 않다 (헤더가 %d 바이트라는데 파일은 %d 바이트다)", ErrCorrupt,
                p.name, blk_, p.declared, p.size);
}

Error folderStream::inflate(std::span<const std::byte> data, int out_len) {
  if (data.size() < 2 || data[0] != std::byte{'C'} || data[1] != std::byte{'K'}) {
    return Errorf("%w: 블록 %d 에 MSZIP 표시(CK)가 없다", ErrCorrupt, blk_);
  }
  if (!fr_) {
    Result<std::unique_ptr<codec::Inflate>> made = codec::Inflate::New(kInflateInput);
    if (!made) return made.error();
    fr_ = std::move(*made);
  }
  // Every block is a DEFLATE stream of its own whose matches may reach into
  // the output of the blocks before it.
  if (Error err = fr_->Reset(hist_)) return Errorf("블록 %d: MSZIP 디코더를 다시 쓸 수 없다: %w", blk_, err);
  spanReader src(data.subspan(2));
  fr_->Input().Attach(src);
  ScopeExit detach([&] { fr_->Input().Detach(); });
  const std::span<std::byte> out = out_.resize(static_cast<size_t>(out_len));
  size_t got = 0;
  while (got < out.size()) {
    const codec::Inflate::Step step = fr_->Run(out.subspan(got));
    got += step.n;
    if (step.err) return Errorf("%w: 블록 %d 을 푸는 중: %v", ErrCorrupt, blk_, step.err);
    if (step.end && got < out.size())
      return Errorf("%w: 블록 %d 을 푸는 중: %v", ErrCorrupt, blk_, io::ErrUnexpectedEOF);
  }
  return {};
}

// The decoder lives as long as the stream: its window and repeated offsets
// carry over from block to block, and its bit source keeps the unread bits.
Error folderStream::decodeLZX(std::span<const std::byte> data, int out_len) {
  if (!lzx_) {
    Result<std::unique_ptr<lzxDecoder>> made = newLZXDecoder(f_.codec.lzxWindow);
    if (!made) return made.error();
    lzx_ = std::move(*made);
  }
  bits_.src.insert(bits_.src.end(), data.begin(), data.end());
  if (Error err = lzx_->decodeFrame(bits_, out_.resize(static_cast<size_t>(out_len))))
    return Errorf("%w: 블록 %d 을 푸는 중: %v", ErrCorrupt, blk_, err);
  // Keep 16 bytes behind the read position: an uncompressed block's
  // alignment may give back words already taken into the bit buffer.
  if (bits_.pos > kLZXSourceCut) {
    bits_.src.erase(bits_.src.begin(), bits_.src.begin() + static_cast<std::ptrdiff_t>(bits_.pos - 16));
    bits_.pos = 16;
  }
  return {};
}

namespace {

Error budgetError() {
  return Errorf(
      "%w: 같은 자리를 가리키는 항목이 너무 많아 폴더를 몇 번이고 다시 풀어야 한다 — 조작된 아카이브로 본다. "
      "항목을 하나씩 풀려면 목록에서 골라서 푼다",
      ErrCorrupt);
}

}  // namespace

Error folderStream::readBlock() {
  out_.size = 0;
  outAt_ = 0;
  // A budget already spent by earlier rewinds fails before decoding again,
  // so thousands of entries at one offset cost one block each at most once.
  if (budget_ != nullptr && *budget_ < 0) return budgetError();
  int out_len = 0;
  if (Error err = readFrames(in_, out_len)) return err;
  switch (f_.codec.comp) {
    case kMethodStore:
      if (in_.size != static_cast<size_t>(out_len)) {
        return Errorf("%w: 무압축 블록 %d 의 크기가 %d 와 %d 로 다르다", ErrCorrupt, blk_, in_.size, out_len);
      }
      // A stored block is its own output; the buffers trade places.
      std::swap(out_, in_);
      break;
    case kMethodMSZIP:
      if (Error err = inflate(in_.span(), out_len)) return err;
      break;
    case kMethodLZX:
      if (Error err = decodeLZX(in_.span(), out_len)) return err;
      break;
    default: return Errorf("%w: 압축 방식 %s", ErrNotSupported, f_.codec.codecName());
  }
  if (budget_ != nullptr) {
    *budget_ -= out_len;
    if (*budget_ < 0) return budgetError();
  }
  if (f_.codec.comp == kMethodMSZIP) {
    const std::span<const std::byte> out = out_.span();
    if (out.size() >= kMSZIPHistory) {
      hist_.assign(out.end() - static_cast<std::ptrdiff_t>(kMSZIPHistory), out.end());
    } else {
      hist_.insert(hist_.end(), out.begin(), out.end());
      if (hist_.size() > kMSZIPHistory) {
        hist_.erase(hist_.begin(), hist_.end() - static_cast<std::ptrdiff_t>(kMSZIPHistory));
      }
    }
  }
  return {};
}

Error folderStream::fillOut() {
  if (outAt_ < out_.size) return {};
  if (err_) return err_;
  if (Error err = ctx_.Err()) {
    err_ = err;
    return err_;
  }
  if (!walk_.more()) {
    err_ = io::ErrEOF;
    return err_;
  }
  if (Error err = readBlock()) {
    out_.size = 0;
    outAt_ = 0;
    err_ = err;
    return err_;
  }
  return {};
}

io::IoResult folderStream::Read(std::span<std::byte> p) {
  if (p.empty()) return {0, {}};
  if (Error err = fillOut()) return {0, err};
  const size_t n = std::min(p.size(), out_.size - outAt_);
  std::memcpy(p.data(), out_.room.get() + outAt_, n);
  outAt_ += n;
  pos_ += static_cast<int64_t>(n);
  return {n, {}};
}

Error folderStream::skipTo(int64_t off) {
  if (off < pos_) return Errorf("%w: 폴더 안에서 뒤로 갈 수 없다 (지금 %d, 요구 %d)", ErrCorrupt, pos_, off);
  while (pos_ < off) {
    if (Error err = fillOut()) {
      if (err == io::ErrEOF) return Errorf("%w: 항목이 폴더의 끝(%d) 너머(%d)를 가리킨다", ErrCorrupt, pos_, off);
      return err;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(off - pos_, static_cast<int64_t>(out_.size - outAt_)));
    outAt_ += n;
    pos_ += static_cast<int64_t>(n);
  }
  return {};
}

}  // namespace qv::archive::cab

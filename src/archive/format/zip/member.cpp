#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/reader.h"
#include "archive/format/zip/verify_reader.h"
#include "archive/format/zip/winzip_aes.h"
#include "archive/format/zip/zip.h"
#include "archive/format/zip/zipcrypto.h"
#include "archive/registry.h"
#include "base/exception.h"

namespace qv::archive::zip {

const Error ErrLZMAProps = NewError("zip: LZMA 속성 구간이 규격과 다르다");

namespace {

const Error ErrNotMember = NewError("이 아카이브의 항목이 아니다");

// The codec identifier of a ZIP method, when the system has a name for it.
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

// The LZMA member header (SDK version, properties size, properties) comes
// before the compressed stream; its property bytes go to the codec.
Result<Params> codecParams(const MemberInfo& m, int64_t size, int64_t comp_size, io::Reader& body) {
  Params p;
  if (m.codecMethod == kMethodDeflate) {
    // Lets a small member be decoded in one call.
    p.Set("raw_size", size);
    p.Set("packed_size", comp_size);
    return p;
  }
  if (m.codecMethod != kMethodLZMA) return p;
  std::array<std::byte, 4> head{};
  if (const io::IoResult r = io::ReadFull(body, head); r.err) {
    return Errorf("%w: 머리 %d바이트를 읽지 못했다: %w", ErrLZMAProps, head.size(), r.err);
  }
  const uint16_t props_len = LE16(head.data() + 2);
  if (props_len != 5) return Errorf("%w: 속성 길이가 %d 다 (%d 이어야 한다)", ErrLZMAProps, props_len, 5);
  std::vector<uint8_t> props(5);
  if (const io::IoResult r = io::ReadFull(body, std::as_writable_bytes(std::span(props))); r.err) {
    return Errorf("%w: 속성을 읽지 못했다: %w", ErrLZMAProps, r.err);
  }
  p.Set("props", std::move(props));
  p.Set("raw_size", size);
  return p;
}

// An empty stream for directories.
io::ReadCloserPtr EmptyStream() { return std::make_unique<io::BytesReader>(std::string()); }

}  // namespace

Result<std::unique_ptr<io::Reader>> ZipReader::bodyReader(MemberInfo& m, int64_t comp_size) {
  Result<int64_t> piece = diskBase(layout_, m.diskStart);
  if (!piece) return piece.error();
  const std::optional<int64_t> at = CheckedAdd(*piece, m.hdrOffset);
  if (!at || !InRange(*at, kLocalLen, size_)) {
    return Errorf("%w: 로컬 헤더 위치가 파일 범위를 벗어난다", ErrCorrupt);
  }
  std::atomic_ref<uint32_t> gap(m.dataGap);
  uint32_t known = gap.load(std::memory_order_acquire);
  if (known == 0) {
    std::array<std::byte, kLocalLen> local;
    if (!window_.Read(local, *at)) {
      if (Error err = readAtFull(ra_, local, *at)) return Errorf("%w: 로컬 헤더를 읽을 수 없다: %v", ErrCorrupt, err);
    }
    const std::optional<LocalFixed> fixed = parseLocalFixed(local);
    if (!fixed) return Errorf("%w: 로컬 헤더 시그니처가 없다", ErrCorrupt);
    // The local header's own lengths count; they may differ from the
    // central record's.
    known = static_cast<uint32_t>(fixed->Length());
    gap.store(known, std::memory_order_release);
  }
  const int64_t start = *at + known;  // at < size_, known < 2^17: no overflow
  if (start > size_) return Errorf("%w: 데이터 시작 위치가 파일 범위를 벗어난다", ErrCorrupt);
  // A stored size running past the input is cut at its end; the shortfall
  // shows later as a size, CRC or codec error.
  const int64_t n = std::min(comp_size, size_ - start);
  if (n > 0 && n <= LocalWindow::kMaxPiece) {
    std::string data(static_cast<size_t>(n), '\0');
    if (window_.Read(std::as_writable_bytes(std::span(data)), start)) {
      return std::unique_ptr<io::Reader>(std::make_unique<io::BytesReader>(std::move(data)));
    }
  } else {
    window_.Ended(start + std::max<int64_t>(n, 0));
  }
  return std::unique_ptr<io::Reader>(std::make_unique<io::SectionReader>(ra_, start, n));
}

Result<io::ReadCloserPtr> ZipReader::openMember(size_t index, const std::string& path) {
  MemberInfo& m = members_[index];
  // The reader's own entry, not the caller's copy, says what the data holds.
  const Entry& own = (*entries_)[index];
  auto fail = [&path](Error cause) { return NewEntryError(path, "open", std::move(cause)); };
  if ((m.flags & kFlagStrong) != 0) {
    return fail(Errorf("%w: Strong Encryption 은 지원하지 않는다", ErrNotSupported));
  }
  if (m.Encrypted() && opts_.Password.empty()) return fail(Errorf("%w (%s)", ErrPasswordRequired, cryptoName(m)));

  MemberChain chain;
  Result<std::unique_ptr<io::Reader>> body = bodyReader(m, own.CompSize);
  if (!body) return fail(body.error());
  chain.body = std::move(*body);
  io::Reader* src = chain.body.get();

  if (m.Encrypted()) {
    if (m.hasAES) {
      Result<std::unique_ptr<AesReader>> aes = newAESReader(m, own.CompSize, *src, opts_.Password);
      if (!aes) return fail(aes.error());
      chain.aes = aes->get();
      chain.decrypt = std::move(*aes);
    } else {
      Result<std::unique_ptr<io::Reader>> zc = newZipCryptoReader(m, own.CompSize, own.CRC32, *src, opts_.Password);
      if (!zc) return fail(zc.error());
      chain.decrypt = std::move(*zc);
    }
    src = chain.decrypt.get();
  }

  // Whatever the decoder, the stored bytes cannot give the listed size.
  if (const std::optional<int64_t> most = impossibleSize(own, m)) return fail(impossibleSizeError(own, m, *most));

  const uint16_t method = m.codecMethod;
  const std::optional<std::string> id = methodCodec(method);
  if (!id || !LookupCodec(*id)) return fail(MakeError<ErrUnsupportedCodec>("zip", methodName(method)));

  Result<Params> params = codecParams(m, own.Size, own.CompSize, *src);
  if (!params) return fail(params.error());
  Result<io::ReadCloserPtr> codec = NewCodecReader(*id, *src, *params);
  if (!codec) return fail(codec.error());
  chain.codec = std::move(*codec);

  return io::ReadCloserPtr(std::make_unique<VerifyReader>(std::move(chain), path, own.Size, own.CRC32, m.ChecksCRC()));
}

Result<io::ReadCloserPtr> ZipReader::Open(const Context& ctx, const Entry& e) {
  if (Error err = ctx.Err()) return err;
  try {
    if (e.Ref < 0 || static_cast<uint64_t>(e.Ref) >= members_.size()) return NewEntryError(e.Path, "open", ErrNotMember);
    if (e.IsDir) return EmptyStream();
    return openMember(static_cast<size_t>(e.Ref), e.Path);
  } catch (...) {
    return NewEntryError(e.Path, "open", CurrentExceptionError(ErrNoMemory, ErrInternal));
  }
}

}  // namespace qv::archive::zip

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/methods.h"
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
  Result<codec::lzma::Props> props = readLzmaHeader(body);
  if (!props) return props.error();
  p.Set("props", std::vector<uint8_t>(props->begin(), props->end()));
  p.Set("raw_size", size);
  return p;
}

// An empty stream for directories.
io::ReadCloserPtr EmptyStream() { return std::make_unique<io::BytesReader>(std::string()); }

}  // namespace

void ZipReader::nameDiffers(size_t index, std::string_view local_name) {
  const Entry& own = (*entries_)[index];
  std::lock_guard lock(nameMu_);
  // Of several, the first in the listing, whichever thread met it first.
  if (nameRef_ >= 0 && static_cast<size_t>(nameRef_) < index) return;
  nameRef_ = static_cast<int64_t>(index);
  nameDamage_ = Errorf("%w: 항목 %q 의 이름이 로컬 헤더에서는 %q 다", ErrCorrupt, own.RawBytes(), local_name);
}

DamageReport::Damage ZipReader::Damaged() const {
  if (damage_) return {damage_, damagedRef_};
  std::lock_guard lock(nameMu_);
  return {nameDamage_, -1};
}

Result<std::unique_ptr<io::Reader>> ZipReader::bodyReader(size_t index, int64_t comp_size) {
  MemberInfo& m = members_[index];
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
    if (*at + fixed->Length() > size_) return Errorf("%w: 데이터 시작 위치가 파일 범위를 벗어난다", ErrCorrupt);
    // The local header's own lengths count; they may differ from the
    // central record's. Its name must be the record's: where it is not,
    // the data its CRC-32 vouches for is still read, and the archive is
    // damaged.
    std::string rest(static_cast<size_t>(fixed->Length() - kLocalLen), '\0');
    const std::span<std::byte> rest_bytes = std::as_writable_bytes(std::span(rest));
    if (!window_.Read(rest_bytes, *at + kLocalLen)) {
      if (Error err = readAtFull(ra_, rest_bytes, *at + kLocalLen)) {
        return Errorf("%w: 로컬 헤더를 읽을 수 없다: %v", ErrCorrupt, err);
      }
    }
    const std::string_view local_name = std::string_view(rest).substr(0, fixed->nameLen);
    if (local_name != (*entries_)[index].RawBytes()) nameDiffers(index, local_name);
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

  if (m.misplaced) {
    return fail(Errorf("%w: %d 바이트 위치의 로컬 헤더는 이 항목의 것이 아니다 — 다른 항목의 데이터다", ErrCorrupt,
                       m.hdrOffset));
  }

  if (m.holed) {
    return fail(Errorf("%w: 데이터 안에서 바이트가 빠졌다 — 데이터가 다음 항목의 로컬 헤더 위로 이어진다", ErrCorrupt));
  }

  MemberChain chain;
  Result<std::unique_ptr<io::Reader>> body = bodyReader(index, own.CompSize);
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

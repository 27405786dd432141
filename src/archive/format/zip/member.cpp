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
#include "archive/codec/deflate.h"
#include "archive/codec/whole_deflate.h"
#include "archive/errors.h"
#include "archive/format/zip/copies.h"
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

// A small deflated member's data decoded from its stored bytes at once, as
// the deflate codec's whole-buffer road would decode it, without the
// codec's readers and buffers around it: with many small members those cost
// more than the decoding. Null when the bytes are not one complete stream of
// exactly `size` bytes; the codec then reads them and tells what is wrong.
Result<io::ReadCloserPtr> decodeWhole(const std::string& packed, int64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  Result<codec::whole::Inflated> got =
      codec::whole::Inflate(std::as_bytes(std::span(packed)), std::as_writable_bytes(std::span(out)));
  if (!got) return got.error();
  if (!got->ok) return io::ReadCloserPtr();
  return io::ReadCloserPtr(std::make_unique<io::BytesReader>(std::move(out)));
}

}  // namespace

void ZipReader::localDiffers(size_t index, Error damage) {
  std::lock_guard lock(localMu_);
  // Of several, the first in the listing, whichever thread met it first.
  if (localRef_ >= 0 && static_cast<size_t>(localRef_) < index) return;
  localRef_ = static_cast<int64_t>(index);
  localDamage_ = std::move(damage);
}

DamageReport::Damage ZipReader::Damaged() const {
  if (damage_) return {damage_, damagedRef_};
  std::lock_guard lock(localMu_);
  return {localDamage_, -1};
}

Result<ZipReader::LocalLook> ZipReader::lookLocal(size_t index) {
  const MemberInfo& m = members_[index];
  Result<int64_t> piece = diskBase(layout_, m.diskStart);
  if (!piece) return piece.error();
  const std::optional<int64_t> at = CheckedAdd(*piece, m.hdrOffset);
  if (!at || !InRange(*at, kLocalLen, size_)) {
    return Errorf("%w: 로컬 헤더 위치가 파일 범위를 벗어난다", ErrCorrupt);
  }
  std::atomic<uint32_t>& gap = dataGaps_[index];
  if (const uint32_t known = gap.load(std::memory_order_acquire); known != 0) {
    return LocalLook{*at + known, std::nullopt};  // at < size_, known < 2^17: no overflow
  }
  std::string bytes(static_cast<size_t>(kLocalLen), '\0');
  auto read = [&](std::span<std::byte> dst, int64_t off) -> Error {
    if (window_.Read(dst, off)) return {};
    if (Error err = readAtFull(ra_, dst, off)) return Errorf("%w: 로컬 헤더를 읽을 수 없다: %v", ErrCorrupt, err);
    return {};
  };
  if (Error err = read(std::as_writable_bytes(std::span(bytes)), *at)) return err;
  const std::optional<LocalFixed> fixed = parseLocalFixed(std::as_bytes(std::span(bytes)));
  if (!fixed) return Errorf("%w: 로컬 헤더 시그니처가 없다", ErrCorrupt);
  if (*at + fixed->Length() > size_) return Errorf("%w: 데이터 시작 위치가 파일 범위를 벗어난다", ErrCorrupt);
  // The local header's own lengths count; they may differ from the central
  // record's. Its name must be the record's: where it is not, the data its
  // CRC-32 vouches for is still read, and the archive is damaged.
  bytes.resize(static_cast<size_t>(fixed->Length()));
  if (Error err = read(std::as_writable_bytes(std::span(bytes)).subspan(kLocalLen), *at + kLocalLen)) return err;
  const LocalHeader header{*fixed, *at, std::move(bytes)};
  const Entry& own = (*entries_)[index];
  if (header.Name() != own.RawBytes()) {
    localDiffers(index, Errorf("%w: 항목 %q 의 이름이 로컬 헤더에서는 %q 다", ErrCorrupt, own.RawBytes(), header.Name()));
  }
  LocalLook look{header.DataStart(), std::nullopt};
  const DataCopy central = centralCopy(own, m);
  Result<std::optional<DataCopy>> read_local = readLocalCopy(ra_, size_, header, central);
  if (!read_local) return Errorf("%w: 데이터 기술자를 읽을 수 없다: %v", ErrCorrupt, read_local.error());
  const std::optional<DataCopy>& local = *read_local;
  if (!local || *local == central) {
    // Only a member whose copies agree skips this look the next time: one
    // that disagrees is judged by its data on every open.
    gap.store(static_cast<uint32_t>(fixed->Length()), std::memory_order_release);
    return look;
  }
  localDiffers(index, copiesDisagree(own.RawBytes(), central, *local));
  look.local = *local;
  return look;
}

std::optional<std::string> ZipReader::smallBody(int64_t start, int64_t comp_size) {
  // A stored size running past the input is cut at its end; the shortfall
  // shows later as a size, CRC or codec error.
  const int64_t n = std::min(comp_size, size_ - start);
  if (n > 0 && n <= LocalWindow::kMaxPiece) {
    std::string data(static_cast<size_t>(n), '\0');
    if (window_.Read(std::as_writable_bytes(std::span(data)), start)) return data;
  } else {
    window_.Ended(start + std::max<int64_t>(n, 0));
  }
  return std::nullopt;
}

std::unique_ptr<io::Reader> ZipReader::bodyAt(int64_t start, int64_t comp_size, std::optional<std::string> small) {
  if (small) return std::make_unique<io::BytesReader>(std::move(*small));
  return std::make_unique<io::SectionReader>(ra_, start, std::min(comp_size, size_ - start));
}

Error ZipReader::unreadable(const MemberInfo& how) const {
  if ((how.flags & kFlagStrong) != 0) return Errorf("%w: Strong Encryption 은 지원하지 않는다", ErrNotSupported);
  if (how.Encrypted() && opts_.Password.empty()) return Errorf("%w (%s)", ErrPasswordRequired, cryptoName(how));
  return {};
}

Error ZipReader::decrypting(const MemberInfo& m, int64_t comp_size, uint32_t crc, MemberChain& chain) const {
  if (!m.Encrypted()) return {};
  if (m.hasAES) {
    Result<std::unique_ptr<AesReader>> aes = newAESReader(m, comp_size, *chain.body, opts_.Password);
    if (!aes) return aes.error();
    chain.aes = aes->get();
    chain.decrypt = std::move(*aes);
    return {};
  }
  Result<std::unique_ptr<io::Reader>> zc = newZipCryptoReader(m, comp_size, crc, *chain.body, opts_.Password);
  if (!zc) return zc.error();
  chain.decrypt = std::move(*zc);
  chain.passwordUnproven = true;
  return {};
}

Error ZipReader::decoding(const MemberInfo& m, int64_t size, int64_t comp_size, MemberChain& chain) const {
  io::Reader& src = chain.decrypt ? *chain.decrypt : *chain.body;
  const uint16_t method = m.codecMethod;
  const std::optional<std::string> id = methodCodec(method);
  const std::optional<Codec> known = id ? LookupCodec(*id) : std::nullopt;
  if (!known) return MakeError<ErrUnsupportedCodec>("zip", methodName(method));
  if (!known->NewReader) return MakeError<ErrUnsupportedCodec>("", *id);

  Result<Params> params = codecParams(m, size, comp_size, src);
  if (!params) return params.error();
  Result<io::ReadCloserPtr> codec = known->NewReader(src, *params);
  if (!codec) return codec.error();
  chain.codec = std::move(*codec);
  return {};
}

Result<io::ReadCloserPtr> ZipReader::openCut(size_t index, const std::string& path) {
  const MemberInfo& m = members_[index];
  const Entry& own = (*entries_)[index];
  Result<int64_t> piece = diskBase(layout_, m.diskStart);
  if (!piece) return piece.error();
  const std::optional<int64_t> at = CheckedAdd(*piece, m.hdrOffset);
  if (!at || *at >= size_) return Errorf("%w: 로컬 헤더 위치가 파일 범위를 벗어난다", ErrCorrupt);
  // The header was whole when the archive was opened, and gave the entry.
  Result<LocalRead> local = readLocalHeader(ra_, size_, *at);
  if (!local) return Errorf("%w: 로컬 헤더를 읽을 수 없다: %v", ErrCorrupt, local.error());
  if (!local->header) return Errorf("%w: 로컬 헤더 시그니처가 없다", ErrCorrupt);
  const int64_t start = local->header->DataStart();
  MemberChain chain;
  chain.body = bodyAt(start, size_ - start, std::nullopt);
  if (Error err = decrypting(m, size_ - start, own.CRC32, chain)) return err;
  // The codec is told no size: its data ends at the cut, not where the
  // header says, so only a streaming decoder gives what is there of it.
  if (Error err = decoding(m, -1, size_ - start, chain)) return err;
  return io::ReadCloserPtr(std::make_unique<CutReader>(std::move(chain), path, own.Size, size_ - start));
}

Result<io::ReadCloserPtr> ZipReader::openCopy(size_t index, const std::string& path, int64_t start,
                                              const DataCopy& copy, std::optional<Expected> other) {
  const MemberInfo& m = copy.how;
  const Entry& own = (*entries_)[index];
  std::optional<std::string> small = smallBody(start, copy.compSize);
  if (small && !m.Encrypted() && !other && m.codecMethod == kMethodDeflate && deflateKnown_ && copy.size >= 0 &&
      copy.size <= codec::deflate::kWholeDecodeLimit && !impossibleSize(own, m)) {
    // A failure here (no memory) is left to the codec, to meet as it would.
    Result<io::ReadCloserPtr> decoded = decodeWhole(*small, copy.size);
    if (decoded && *decoded) {
      MemberChain chain;
      chain.codec = std::move(*decoded);
      return io::ReadCloserPtr(
          std::make_unique<VerifyReader>(std::move(chain), path, Expected{copy.size, copy.crc32}, m.ChecksCRC()));
    }
  }
  MemberChain chain;
  chain.body = bodyAt(start, copy.compSize, std::move(small));
  if (Error err = decrypting(m, copy.compSize, copy.crc32, chain)) return err;

  // Whatever the decoder, the stored bytes cannot give the listed size.
  if (const std::optional<int64_t> most = impossibleSize(own, m); most && !other) {
    return impossibleSizeError(own, m, *most);
  }

  if (Error err = decoding(m, copy.size, copy.compSize, chain)) return err;
  return io::ReadCloserPtr(
      std::make_unique<VerifyReader>(std::move(chain), path, Expected{copy.size, copy.crc32}, m.ChecksCRC(), other));
}

Result<io::ReadCloserPtr> ZipReader::openMember(const Context& ctx, size_t index, const std::string& path) {
  const MemberInfo& m = members_[index];
  // The reader's own entry, not the caller's copy, says what the data holds.
  const Entry& own = (*entries_)[index];
  auto fail = [&path](Error cause) { return NewEntryError(path, "open", std::move(cause)); };
  if (m.misplaced) {
    return fail(Errorf("%w: %d 바이트 위치의 로컬 헤더는 이 항목의 것이 아니다 — 다른 항목의 데이터다", ErrCorrupt,
                       m.hdrOffset));
  }
  if (m.holed) {
    return fail(Errorf("%w: 데이터 안에서 바이트가 빠졌다 — 데이터가 다음 항목의 로컬 헤더 위로 이어진다", ErrCorrupt));
  }
  if (m.cut) {
    if (Error err = unreadable(m)) return fail(std::move(err));
    Result<io::ReadCloserPtr> s = openCut(index, path);
    if (!s) return fail(s.error());
    return s;
  }
  Result<LocalLook> look = lookLocal(index);
  if (!look || !look->local) {
    if (Error err = unreadable(m)) return fail(std::move(err));
    if (!look) return fail(look.error());
    Result<io::ReadCloserPtr> s = openCopy(index, path, look->dataStart, centralCopy(own, m), std::nullopt);
    if (!s) return fail(s.error());
    return s;
  }
  const DataCopy central = centralCopy(own, m);
  const DataCopy& local = *look->local;
  const CopyJudge judge{
      .ra = ra_,
      .size = size_,
      .cdStart = layout_.cdStart,
      .dataStart = look->dataStart,
      .centralOverruns = m.lengthOverruns,
      .unreadable = [this](const MemberInfo& how) { return unreadable(how); },
      .open = [&](const DataCopy& copy,
                  const Expected& other) { return openCopy(index, path, look->dataStart, copy, other); },
  };
  Result<CopyJudge::Choice> choice = judge.Choose(ctx, central, local);
  if (!choice) return fail(choice.error());
  const bool local_wins = *choice == CopyJudge::Choice::kLocal;
  const DataCopy& other = local_wins ? central : local;
  Result<io::ReadCloserPtr> s = judge.open(local_wins ? local : central, Expected{other.size, other.crc32});
  if (!s) return fail(s.error());
  return s;
}

Result<io::ReadCloserPtr> ZipReader::Open(const Context& ctx, const Entry& e) {
  if (Error err = ctx.Err()) return err;
  try {
    if (e.Ref < 0 || static_cast<uint64_t>(e.Ref) >= members_.size())
      return NewEntryError(e.Path, "open", ErrNotMember);
    if (e.IsDir) return EmptyStream();
    return openMember(ctx, static_cast<size_t>(e.Ref), e.Path);
  } catch (...) {
    return NewEntryError(e.Path, "open", CurrentExceptionError(ErrNoMemory, ErrInternal));
  }
}

}  // namespace qv::archive::zip

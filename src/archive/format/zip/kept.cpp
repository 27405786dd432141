/*
 * Gives a writer the ZIP members of an opened archive as they are stored. KeptRecords walks the
 * central directory again and keeps each record's stored fields, in Ref order. LocalOf reads a
 * member's local header again to learn where its data starts, and Data takes that KeptLocal to
 * expose the compressed bytes without decoding them. CopyPrefix copies whatever precedes the first
 * member. withoutField drops the ZIP64 field (id 0x0001) from both extra areas, and keptFlags
 * decides whether the descriptor bit survives.
 */
#include "archive/format/zip/kept.h"

#include <algorithm>
#include <span>
#include <vector>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/reader.h"

namespace qv::archive::zip {

std::string withoutField(std::string_view extra, uint16_t id) {
  std::string out;
  size_t at = 0;
  // Each field needs 4 bytes of id and length; `at` never passes the end, so the subtraction
  // cannot wrap.
  while (extra.size() - at >= 4) {
    const size_t len = LE16(extra.data() + at + 2);
    if (len > extra.size() - at - 4) break;
    // Every field of another kind is copied whole, header included, in its original order.
    if (LE16(extra.data() + at) != id) out.append(extra.substr(at, 4 + len));
    at += 4 + len;
  }
  out.append(extra.substr(at));
  return out;
}

uint16_t keptFlags(uint16_t flags, uint16_t method) {
  // ZipCrypto is the encrypted flag with any method but AES; an AES member with the descriptor bit
  // loses the bit, while a ZipCrypto one keeps every flag.
  const bool zip_crypto = (flags & kFlagEncrypted) != 0 && method != kMethodAES;
  return zip_crypto ? flags : static_cast<uint16_t>(flags & ~kFlagDescriptor);
}

Result<std::vector<KeptRecord>> ZipReader::KeptRecords(const Context& ctx) {
  // The walk that opening made, over the records it read: one a member, in
  // Ref order.
  std::vector<KeptRecord> out;
  out.reserve(members_.size());
  // Runs once per central record; `rec` starts at the record's signature, so the fixed offsets
  // below are those of the central header.
  const RecordVisitor keep = [&out](int64_t, std::string_view rec, const File& f) -> Error {
    const char* p = rec.data();
    KeptRecord& k = out.emplace_back();
    k.name = f.rawName;
    k.comment = f.comment;
    // The extra area follows the fixed part and the name, and its length is the 16-bit field at
    // offset 30.
    k.centralExtra = withoutField(rec.substr(static_cast<size_t>(kCentralLen) + f.rawName.size(), LE16(p + 30)), 0x0001);
    k.externalAttrs = f.externalAttrs;
    k.crc = f.crc32;
    k.size = f.size;
    k.compSize = f.compSize;
    k.versionMadeBy = f.versionMadeBy;
    k.versionNeeded = LE16(p + 6);
    k.flags = keptFlags(f.flags, f.method);
    k.method = f.method;
    k.internalAttrs = LE16(p + 36);
    k.dosTime = LE16(p + 12);
    k.dosDate = LE16(p + 14);
    return {};
  };
  // An end that overflows cannot be the directory that opening read, so it is reported as
  // corruption.
  const std::optional<int64_t> end = CheckedAdd(layout_.cdStart, layout_.cdSize);
  if (!end) return Errorf("%w: 중앙 디렉터리가 처음 읽을 때와 다르다", ErrCorrupt);
  Result<WalkEnd> walked = walkRecords(ctx, ra_, layout_.cdStart, *end, keep);
  if (!walked) {
    // A cancelled context returns its own error, not a corruption wrapped around it.
    if (ctx.Err()) return walked.error();
    return Errorf("%w: 중앙 디렉터리를 다시 읽을 수 없다: %v", ErrCorrupt, walked.error());
  }
  // A count that differs from opening's members means Ref indexes would no longer line up with
  // these records.
  if (out.size() != members_.size()) return Errorf("%w: 중앙 디렉터리가 처음 읽을 때와 다르다", ErrCorrupt);
  return out;
}

Result<KeptLocal> ZipReader::LocalOf(const Entry& e) {
  // Ref must index members_; an entry from another reader or a cut member fails here.
  if (e.Ref < 0 || static_cast<size_t>(e.Ref) >= members_.size()) return NewError("zip: 이 아카이브의 항목이 아니다");
  const MemberInfo& m = members_[static_cast<size_t>(e.Ref)];
  // The header offset is relative to the member's disk piece, so the piece's base is added first.
  Result<int64_t> piece = diskBase(layout_, m.diskStart);
  if (!piece) return piece.error();
  const std::optional<int64_t> at = CheckedAdd(*piece, m.hdrOffset);
  if (!at) return Errorf("%w: %q 의 로컬 헤더를 읽을 수 없다", ErrCorrupt, e.Path);
  Result<LocalRead> local = readLocalHeader(ra_, size_, *at);
  // A missing signature and a header cut by the input's end are both reported as corruption.
  if (!local || !local->header) return Errorf("%w: %q 의 로컬 헤더를 읽을 수 없다", ErrCorrupt, e.Path);
  return KeptLocal{.extra = withoutField(local->header->Extra(), 0x0001),
                   .versionNeeded = local->header->fixed.versionNeeded,
                   .dataStart = local->header->DataStart()};
}

Result<io::ReadCloserPtr> ZipReader::Data(const KeptLocal& local, int64_t comp_size) {
  // The whole stored length must lie inside the input before a reader over it is handed out.
  if (!InRange(local.dataStart, comp_size, size_)) {
    return Errorf("%w: 압축된 데이터가 파일 범위를 벗어난다", ErrCorrupt);
  }
  return io::NopCloser(std::make_unique<io::SectionReader>(ra_, local.dataStart, comp_size));
}

Error ZipReader::CopyPrefix(const Context& ctx, io::Writer& w) {
  // A split set has no single prefix to copy, so nothing is written.
  if (layout_.disks != nullptr) return {};
  int64_t end = layout_.cdStart;
  // The prefix ends at the lowest header offset of any member on the first disk, and never after
  // the directory; an offset whose sum overflows is ignored.
  for (const MemberInfo& m : members_) {
    if (m.diskStart != 0) continue;
    if (const std::optional<int64_t> at = CheckedAdd(layout_.baseOffset, m.hdrOffset)) end = std::min(end, *at);
  }
  end = std::clamp<int64_t>(end, 0, size_);
  // The buffer is at most 1 MiB; when the prefix is empty it is empty and the loop never runs.
  std::vector<std::byte> buf(static_cast<size_t>(std::min<int64_t>(end, 1 << 20)));
  for (int64_t at = 0; at < end;) {
    // Cancellation is checked before each chunk, so a long self-extractor prefix can be stopped
    // part way.
    if (Error err = ctx.Err()) return err;
    const auto n = static_cast<size_t>(std::min<int64_t>(end - at, static_cast<int64_t>(buf.size())));
    if (Error err = readAtFull(ra_, std::span(buf).first(n), at))
      return Errorf("아카이브 앞부분을 읽을 수 없다: %w", err);
    const io::IoResult put = w.Write(std::span<const std::byte>(buf).first(n));
    if (put.err) return Errorf("아카이브 앞부분을 쓸 수 없다: %w", put.err);
    at += static_cast<int64_t>(n);
  }
  return {};
}

}  // namespace qv::archive::zip

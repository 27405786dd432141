/*
 * Opens a ZIP archive. New needs a seekable input and reads the central directory once. It then
 * chooses the name encoding, names the entries and records the first damage: structural damage
 * from the directory, or else impossible sizes. Finally it freezes the entries into one shared
 * read-only list. NewReader wraps New so that thrown exceptions come back as ErrNoMemory or
 * ErrInternal.
 */
#include "archive/format/zip/reader.h"

#include "archive/errors.h"
#include "archive/format/zip/entries.h"
#include "archive/name_encoding.h"
#include "archive/nameless_member.h"
#include "archive/registry.h"
#include "archive/format/zip/zip.h"
#include "base/exception.h"
#include "textenc/textenc.h"

namespace qv::archive::zip {

const Error ErrNoMemory = NewError("zip: 메모리가 부족하다");
const Error ErrInternal = NewError("zip: 내부 오류");

Result<std::unique_ptr<ZipReader>> ZipReader::New(const Context& ctx, InputPtr in, ReadOptions o) {
  auto* ra = dynamic_cast<io::ReaderAt*>(in.get());
  if (ra == nullptr) return ErrNeedsSeek;
  const int64_t size = in->Size();
  // Anything shorter than the 22-byte end record cannot hold a ZIP.
  if (size < kEndLen) return Errorf("%w: 파일이 너무 작다 (%d 바이트)", ErrCorrupt, size);
  if (Error err = CheckNameEncoding(o.NameEncoding)) return err;

  const VolumeIndex* disks = dynamic_cast<const VolumeIndex*>(in.get());
  // A volume index with one volume is treated as no split set.
  if (disks != nullptr && disks->VolumeCount() <= 1) disks = nullptr;

  // ra still refers to the object now owned by r, so the input must live as long as the reader.
  std::unique_ptr<ZipReader> r(new ZipReader(std::move(in), *ra, size, std::move(o)));
  Result<Directory> dir = readDirectory(ctx, *ra, size, disks, DecodeBudget(r->opts_.MaxDecodeRatio));
  if (!dir) return dir.error();
  r->members_ = std::move(dir->members);
  r->deflateKnown_ = LookupCodec("deflate").has_value();
  // The array is value-initialized, so every gap starts at 0, meaning not read yet. It must be
  // sized after members_ is filled.
  r->dataGaps_ = std::make_unique<std::atomic<uint32_t>[]>(r->members_.size());
  r->info_ = std::move(dir->info);
  r->layout_ = dir->layout;
  r->damage_ = std::move(dir->damage);
  r->damagedRef_ = dir->damagedRef;
  // decodeNames reads r->members_, so the move into members_ has to come first.
  r->nameEnc_ = decodeNames(dir->entries, r->members_, r->opts_.NameEncoding);
  nameEntries(dir->entries, r->members_, r->nameEnc_, NamelessMemberName(r->in_->Name(), ".zip"));
  // Damage to the structure comes first; the members it leaves whole may
  // still declare sizes their data cannot give.
  if (!r->damage_) {
    // Runs only when the structure is whole, so structural damage is the one reported.
    const DamageReport::Damage sizes = impossibleSizes(dir->entries, r->members_);
    r->damage_ = sizes.Err;
    r->damagedRef_ = sizes.Ref;
  }
  // Tables grown past a count that could not be trusted (a damaged
  // directory, members found from local headers) keep the spare room their
  // doubling left for the reader's life; a sound directory's are exact.
  dir->entries.shrink_to_fit();
  r->members_.shrink_to_fit();
  // Entries returns this same shared pointer on every call, without copying.
  r->entries_ = std::make_shared<const std::vector<Entry>>(std::move(dir->entries));
  return r;
}

Error ZipReader::Close() {
  // The window stops its read-ahead before the input it reads from is closed.
  window_.Close();
  return in_->Close();
}

SizeBounds::Bounds ZipReader::BoundsOf(const Entry& e) const {
  // A negative Ref or one past the members gives empty bounds.
  if (e.Ref < 0 || static_cast<uint64_t>(e.Ref) >= members_.size()) return {};
  const auto i = static_cast<size_t>(e.Ref);
  const std::optional<int64_t> most = impossibleSize((*entries_)[i], members_[i]);
  // -1 stands for no certain bound.
  return Bounds{.Most = most.value_or(-1)};
}

Result<EntryList> ZipReader::Entries(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  return entries_;
}

Result<ReaderPtr> NewReader(const Context& ctx, InputPtr in, ReadOptions o) {
  // An exception thrown while opening comes back as ErrNoMemory or ErrInternal.
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> Result<ReaderPtr> {
    Result<std::unique_ptr<ZipReader>> r = ZipReader::New(ctx, std::move(in), std::move(o));
    if (!r) return r.error();
    return ReaderPtr(std::move(*r));
  });
}

}  // namespace qv::archive::zip

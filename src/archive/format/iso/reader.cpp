#include <algorithm>
#include <optional>
#include <type_traits>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/iso/damage.h"
#include "archive/format/iso/descriptors.h"
#include "archive/format/iso/el_torito.h"
#include "archive/format/iso/extent_reader.h"
#include "archive/format/iso/iso.h"
#include "archive/format/iso/other_tree.h"
#include "archive/format/iso/rock_ridge.h"
#include "archive/format/iso/tree_compare.h"
#include "base/exception.h"
#include "base/format.h"

namespace qv::archive::iso {
namespace {

using namespace detail;

const Error ErrNoMemory = NewError("iso: 메모리가 부족하다");
const Error ErrInternal = NewError("iso: 내부 오류");

// The signature's offset plus its five bytes.
constexpr int64_t kMinImage = 32769 + 5;

const VolumeDescriptor* first(const std::vector<VolumeDescriptor>& ds, DescriptorKind kind, bool joliet_only = false) {
  for (const VolumeDescriptor& d : ds) {
    if (d.kind != kind) continue;
    if (joliet_only && !isJolietEscape(d.escape)) continue;
    return &d;
  }
  return nullptr;
}

bool usableBlockSize(int size) { return size == 512 || size == 1024 || size == 2048; }

}  // namespace

Result<std::unique_ptr<Reader>> NewReader(const Context& ctx, InputPtr in, ReadOptions o) {
  auto* ra = dynamic_cast<io::ReaderAt*>(in.get());
  if (ra == nullptr || in->Size() == -1) return ErrNeedsSeek;
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> Result<std::unique_ptr<Reader>> {
    std::unique_ptr<Reader> r(new Reader(in, *ra, in->Size(), std::move(o)));
    if (Error err = r->build(ctx)) return err;
    return r;
  });
}

Error Reader::build(const Context& ctx) {
  if (size_ < kMinImage) return Errorf("%w: ISO 라기에는 너무 짧다 (%d 바이트)", ErrCorrupt, size_);
  const DescriptorSet set = readDescriptors(ra_, size_);
  const std::vector<VolumeDescriptor>& ds = set.list;
  if (ds.empty()) return notISO9660(ra_, size_);
  if (!set.damaged.empty()) listing_.skipped.Note(set.damaged);
  const VolumeDescriptor* primary = first(ds, DescriptorKind::kPrimary);
  const VolumeDescriptor* joliet = first(ds, DescriptorKind::kSupplementary, true);
  const VolumeDescriptor* boot = first(ds, DescriptorKind::kBoot);
  if (primary == nullptr && joliet == nullptr) return Errorf("%w: 쓸 수 있는 볼륨 서술자가 없다", ErrCorrupt);
  // Both descriptors describe the same files, so a damaged primary one costs
  // nothing while the Joliet one is sound: it stands in, and the damage is
  // still told.
  if (primary != nullptr && !primary->damaged.empty()) {
    listing_.skipped.Note(Sprintf("기본 볼륨 서술자가 망가졌다 — %s", primary->damaged));
    if (joliet != nullptr && joliet->damaged.empty() && usableBlockSize(joliet->blockSize)) primary = nullptr;
  }
  // Without a primary descriptor the Joliet one stands in for it.
  const VolumeDescriptor& main = primary != nullptr ? *primary : *joliet;
  if (!usableBlockSize(main.blockSize)) {
    return Errorf("%w: 논리 블록 크기 %d 는 쓸 수 없다 (512·1024·2048 중 하나여야 한다)", ErrCorrupt, main.blockSize);
  }
  blockSize_ = main.blockSize;
  volumeID_ = main.volumeID;
  hasJoliet_ = joliet != nullptr;

  const VolumeDescriptor* walked = &main;
  int skip = 0;
  if (const std::optional<int> rr = detectRockRidge(ra_, size_, main)) {
    tree_ = detail::TreeKind::kRockRidge;
    hasRockRidge_ = true;
    skip = *rr;
  } else if (joliet != nullptr) {
    tree_ = detail::TreeKind::kJoliet;
    walked = joliet;
  }
  // The walk leaves the listing sized exactly: nothing spare is held while
  // the other tree is walked, nor on to the end.
  if (Error err = walkTree(ctx, ra_, size_, blockSize_, *walked, tree_, skip, listing_)) return err;
  if (Error err = askOtherTree(ctx, walked == joliet ? primary : joliet)) return err;
  doubtRepeatedRecords(listing_);
  sortEntries(listing_.entries);
  if (boot != nullptr) addBootImages(boot->bootCatalog);
  recordedBytes_ = std::max(volumeBytes(main), volumeBytes(*walked));
  damage_ = imageDamage(listing_, size_, recordedBytes_);
  if (damage_.Err && listing_.entries.empty()) return damage_.Err;
  listed_ = std::make_shared<const std::vector<Entry>>(std::move(listing_.entries));
  listing_.entries.clear();
  return {};
}

// The tree not listed describes the same files: it is walked too, to stand
// in for directories the listed tree lost and so that damage to it is told.
// `other` is null when the image has no second tree or its descriptor gave
// way to the listed one.
Error Reader::askOtherTree(const Context& ctx, const VolumeDescriptor* other) {
  if (other != nullptr && !other->damaged.empty()) {
    // A damaged primary descriptor was told where the listed tree was chosen.
    if (other->kind == DescriptorKind::kSupplementary) {
      listing_.skipped.Note(Sprintf("Joliet 볼륨 서술자가 망가졌다 — %s", other->damaged));
    }
    other = nullptr;
  }
  if (other != nullptr && other->blockSize != blockSize_) other = nullptr;
  if (other == nullptr) {
    recoverLostDirs(listing_, nullptr, {});
    return {};
  }
  const bool joliet = other->kind == DescriptorKind::kSupplementary;
  const std::string name = joliet ? "Joliet 트리" : "기본 트리";
  const std::string listed = tree_ == detail::TreeKind::kRockRidge ? "Rock Ridge 트리"
                             : tree_ == detail::TreeKind::kJoliet  ? "Joliet 트리"
                                                                   : "기본 트리";
  const detail::TreeNames names{listed, name, joliet && tree_ == detail::TreeKind::kRockRidge};
  const detail::TreeKind kind = joliet ? detail::TreeKind::kJoliet : detail::TreeKind::kPlain;
  // Only where the listed tree lost a directory can the other one give
  // entries, and only then is it kept in full; else it is only compared.
  if (listing_.lost.empty()) return compareOtherTree<detail::SlimTree>(ctx, *other, kind, names);
  return compareOtherTree<detail::Tree>(ctx, *other, kind, names);
}

template <typename TreeT>
Error Reader::compareOtherTree(const Context& ctx, const VolumeDescriptor& other, detail::TreeKind kind,
                               const detail::TreeNames& names) {
  // Both trees describe the same files: sized for them at once, the second
  // never holds two copies of its entries while it grows.
  TreeT walked;
  walked.entries.reserve(listing_.entries.size());
  walked.files.reserve(listing_.files.size());
  if (Error err = walkTree(ctx, ra_, size_, blockSize_, other, kind, 0, walked)) {
    if (ctx.Done()) return ctx.Err();
    // A tree that cannot be walked vouches for nothing.
    listing_.skipped.Note(Sprintf("%s를 읽지 못했다: %v", names.other, err));
    recoverLostDirs(listing_, nullptr, names.other);
    return {};
  }
  const std::vector<detail::OtherOnly> only = compareTrees(listing_, walked, names);
  if constexpr (std::is_same_v<TreeT, detail::Tree>) {
    takeOtherOnly(listing_, walked, only, names.other);
    recoverLostDirs(listing_, &walked, names.other);
  } else {
    if (!only.empty()) {
      if (Error err = takeFromFullWalk(ctx, other, kind, walked.entries.size(), only, names.other)) return err;
    }
    recoverLostDirs(listing_, walked, names.other);
  }
  return {};
}

// A slim walk keeps too little of an entry to list it: the other tree is
// walked again in full, which gives the same entries in the same order, for
// the few a writer hid from the listed tree.
Error Reader::takeFromFullWalk(const Context& ctx, const VolumeDescriptor& other, detail::TreeKind kind,
                               size_t slim_entries, const std::vector<detail::OtherOnly>& only,
                               std::string_view other_name) {
  detail::Tree full;
  full.entries.reserve(slim_entries);
  if (Error err = walkTree(ctx, ra_, size_, blockSize_, other, kind, 0, full)) {
    // The same walk passed a moment ago: only a cancellation stops it.
    return ctx.Done() ? ctx.Err() : Error{};
  }
  if (full.entries.size() == slim_entries) takeOtherOnly(listing_, full, only, other_name);
  return {};
}

// The volume's length as its descriptor records it; 0 when the descriptor
// gives none or a block size of its own that cannot be trusted.
int64_t Reader::volumeBytes(const VolumeDescriptor& d) const {
  if (d.blockSize != blockSize_) return 0;
  return d.volumeBlocks * d.blockSize;
}

void Reader::addBootImages(uint32_t catalog_block) {
  const BootCatalog catalog = readBootImages(ra_, size_, catalog_block, blockSize_);
  for (const std::string& d : catalog.damage) listing_.skipped.Note(d);
  if (catalog.images.empty()) return;
  hasBoot_ = true;
  // The listing has no spare room: grown by what is added, not doubled.
  listing_.entries.reserve(listing_.entries.size() + catalog.images.size());
  listing_.files.reserve(listing_.files.size() + catalog.images.size());
  for (const BootImage& img : catalog.images) {
    Entry e;
    e.Path = img.name;
    e.Size = img.size;
    e.CompSize = img.size;
    e.Mode = 0644;
    e.Codec = "store";
    e.Ref = static_cast<int32_t>(listing_.files.size());
    listing_.files.push_back(FileInfo{{Extent{img.off, img.size}}, img.size, false});
    listing_.entries.push_back(std::move(e));
  }
  sortEntries(listing_.entries);
}

Error Reader::Close() { return in_->Close(); }

Result<EntryList> Reader::Entries(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  return listed_;
}

FormatInfo Reader::Format() const {
  FormatInfo info;
  info.Name = "iso";
  info.Solid = false;
  info.Volumes = 1;
  info.Comment = volumeID_;
  info.Codecs = {"store"};
  info.ConcurrentOpen = false;
  return info;
}

Result<io::ReadCloserPtr> Reader::Open(const Context& ctx, const Entry& e) {
  if (ctx.Done()) return ctx.Err();
  const auto count = static_cast<int64_t>(listing_.files.size());
  if (e.Ref < 0 || e.Ref >= count) {
    if (e.IsDir || (e.Mode & mode::kDir)) return Errorf("%w: %s 는 디렉터리다", ErrNotSupported, e.Path);
    return Errorf("%w: 항목 참조 %d 가 범위(0..%d) 밖이다", ErrCorrupt, e.Ref, count);
  }
  const FileInfo& f = listing_.files[static_cast<size_t>(e.Ref)];
  if (f.zisofs) {
    return Errorf("%w: %s 는 zisofs 로 압축된 파일이다 — 압축을 푼 내용은 읽지 못한다", ErrNotSupported, e.Path);
  }
  if (const std::string* doubt = listing_.DoubtOf(f)) return Errorf("%w: %s", ErrCorrupt, *doubt);
  // Where the volume's recorded length holds the whole file, an image that
  // ends inside it was cut after it was written: the file's bytes before the
  // cut are its own, and come before the failure. Anywhere else the record
  // itself is in doubt.
  Error cut;
  if (f.outside) {
    const Extent& x = firstOutside(f, size_);
    cut = Errorf("%w: 항목의 자료 구간이 이미지 밖이다 (%d..%d, 크기 %d)", ErrCorrupt, x.off, x.off + x.length, size_);
    const auto recorded = [&](const Extent& ext) { return InRange(ext.off, ext.length, recordedBytes_); };
    if (recordedBytes_ <= size_ || !std::all_of(f.extents.begin(), f.extents.end(), recorded)) return cut;
  }
  return CatchToError(ErrNoMemory, ErrInternal, [&]() -> Result<io::ReadCloserPtr> {
    return io::ReadCloserPtr(std::make_unique<ExtentReader>(in_, ra_, f.extents, cut));
  });
}

}  // namespace qv::archive::iso

// ISO 9660 images (CD and DVD images): the plain tree, Joliet's Unicode
// names, Rock Ridge's POSIX names, modes, times and links, and El Torito
// boot images listed as extra files in "[BOOT]". Read only: the format
// registers an opener and no writer. Images that hold only UDF are refused
// with ErrNotSupported.
//
// The whole tree is walked once at open time under fixed limits against
// hostile images (each directory read once, 64 MiB per directory, 4 x the
// image + 1 MiB of directory reads, 5,000,000 entries, 512 MiB of entry
// paths), however deep it nests; files are then read straight from the
// image (ISO data is never compressed, except zisofs files, which are
// refused).
//
// A damaged image keeps what it holds whole (DamageReport): an image shorter
// than its volume, files whose data runs past its end (listed, and failing
// alone when opened), folders past its end, read before (a loop) or past the
// read budget (listed empty), directory records that cannot be trusted (the
// two byte orders of a field disagree; left out) and a damaged primary
// descriptor (a sound Joliet one stands in), a descriptor set without its
// terminator, and directories whose records are not where they must stand
// (the other tree gives their entries where it holds them sound, or names
// the files lost) are reported beside the listing. So are files whose two
// trees' records disagree, whose extents do not chain as their records say
// or whose identifier repeats (listed, and failing alone when opened), and
// boot catalogues or entries that cannot be used. An image that lists
// nothing and is damaged fails to open.
//
// Thread safety: after NewReader the reader is immutable until Close;
// Entries, Format and the Has* questions may be called from any thread, and
// every stream from Open reads the image positionally on its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/format/iso/tree_compare.h"
#include "archive/format/iso/tree.h"
#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/registry.h"
#include "base/context.h"
#include "base/result.h"

namespace qv::archive::iso {

class Reader final : public archive::Reader, public DamageReport, public ArchiveNotes {
 public:
  Error Close() override;
  // The listing, sorted by path in byte order.
  Result<EntryList> Entries(const Context& ctx) override;
  FormatInfo Format() const override;
  // The bytes of a file entry: its extents one after another; a symbolic
  // link reads as empty (its text is the entry's LinkTarget). Folders and
  // zisofs files are refused with ErrNotSupported, a file whose data runs
  // past the image with ErrCorrupt.
  Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& entry) override;
  Damage Damaged() const override { return damage_; }
  // Files of one name that the image's other tree tells apart, and the
  // names they are listed under.
  std::vector<std::string> Notes() const override { return listing_.notes; }

  bool HasBootImage() const { return hasBoot_; }
  // True whenever a Joliet descriptor exists, whichever tree is listed.
  bool HasJoliet() const { return hasJoliet_; }
  bool HasRockRidge() const { return hasRockRidge_; }
  // "iso9660", "joliet" or "rockridge": the tree the listing comes from.
  std::string TreeKind() const { return detail::treeKindText(tree_); }

 private:
  friend Result<std::unique_ptr<Reader>> NewReader(const Context& ctx, InputPtr in, ReadOptions o);
  Reader(InputPtr in, io::ReaderAt& ra, int64_t size, ReadOptions o)
      : in_(std::move(in)), ra_(ra), size_(size), opts_(std::move(o)) {}

  Error build(const Context& ctx);
  Error askOtherTree(const Context& ctx, const detail::VolumeDescriptor* other);
  // Walks the other tree into a TreeT (a Tree when it may have to give
  // entries, a SlimTree when it is only compared) and holds it against the
  // listing.
  template <typename TreeT>
  Error compareOtherTree(const Context& ctx, const detail::VolumeDescriptor& other, detail::TreeKind kind,
                         const detail::TreeNames& names);
  Error takeFromFullWalk(const Context& ctx, const detail::VolumeDescriptor& other, detail::TreeKind kind,
                         size_t slim_entries, const std::vector<detail::OtherOnly>& only, std::string_view other_name);
  int64_t volumeBytes(const detail::VolumeDescriptor& d) const;
  void addBootImages(uint32_t catalog_block);

  InputPtr in_;
  io::ReaderAt& ra_;
  int64_t size_;
  ReadOptions opts_;  // kept as given; nothing here depends on it
  int blockSize_ = 0;
  std::string volumeID_;
  detail::TreeKind tree_ = detail::TreeKind::kPlain;
  detail::Tree listing_;  // file extents (Ref indexes files); the entries until the walk ends
  EntryList listed_;      // the entries, handed out shared once the image is read
  Damage damage_;
  int64_t recordedBytes_ = 0;  // the volume's length as its descriptors record it; 0 when unknown
  bool hasBoot_ = false;
  bool hasJoliet_ = false;
  bool hasRockRidge_ = false;
};

// Opens and walks the whole image; `in` must offer positional reads and know
// its size (else ErrNeedsSeek). On success the reader owns `in`; on failure
// it stays the caller's.
Result<std::unique_ptr<Reader>> NewReader(const Context& ctx, InputPtr in, ReadOptions o);

// The registration record of the format "iso".
archive::Format FormatRecord();

// Registers FormatRecord() with the global registry.
void Register();

}  // namespace qv::archive::iso

// One open ZIP archive: the central directory read at opening, the entries
// built from it, and the member streams opened on demand. Internal to the
// zip module; callers reach it through zip.h and the registry.
//
// Thread safety: after NewReader returns, Entries and Format only read, and
// Open may be called from several threads at once (positional reads and the
// window's own lock; the one value it writes, where a member's data starts,
// is kept in atomics of its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/copies.h"
#include "archive/format/zip/kept.h"
#include "archive/format/zip/local_window.h"
#include "archive/format/zip/records.h"
#include "archive/format/zip/verify_reader.h"
#include "archive/format/zip/zip.h"
#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"

namespace qv::archive::zip {

// Damage to the archive's structure (a directory cut short or not where the
// end record puts it, no end record at all, a member whose data runs past
// what the archive holds) does not fail the opening: the records read are
// the listing, and the damage is reported beside it (DamageReport). So is a
// member that declares more than its method can give from its stored bytes:
// it is counted at what they can give (SizeBounds) and fails when opened.
class ZipReader final : public archive::Reader, public DamageReport, public SizeBounds, public KeptSource {
 public:
  // Opens the archive in `in`; on failure the input stays the caller's.
  static Result<std::unique_ptr<ZipReader>> New(const Context& ctx, InputPtr in, ReadOptions o);

  Error Close() override;
  Result<EntryList> Entries(const Context& ctx) override;
  FormatInfo Format() const override { return info_; }
  Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& e) override;
  Damage Damaged() const override;
  Bounds BoundsOf(const Entry& e) const override;

  // The encoding chosen for names without UTF-8 marking.
  const std::string& NameEncoding() const { return nameEnc_; }
  int64_t BaseOffset() const { return layout_.baseOffset; }

  // KeptSource, for a rewrite of the archive: the records are read again
  // from the central directory.
  Result<std::vector<KeptRecord>> KeptRecords(const Context& ctx) override;
  Result<KeptLocal> LocalOf(const Entry& e) override;
  Result<io::ReadCloserPtr> Data(const KeptLocal& local, int64_t comp_size) override;
  Error CopyPrefix(const Context& ctx, io::Writer& w) override;
  std::string Comment() const override { return info_.Comment; }

 private:
  ZipReader(InputPtr in, io::ReaderAt& ra, int64_t size, ReadOptions o)
      : in_(std::move(in)), ra_(ra), size_(size), opts_(std::move(o)), window_(ra, size) {}

  // Where member `index`'s data starts, and the local header's copy of its
  // fields when it disagrees with the directory's.
  struct LocalLook {
    int64_t dataStart = 0;
    std::optional<DataCopy> local;
  };

  Result<io::ReadCloserPtr> openMember(const Context& ctx, size_t index, const std::string& path);
  // Reads the member's local header, unless an earlier open found that it
  // agrees with the directory (then only where its data starts is kept), and
  // notes what it gives otherwise as damage.
  Result<LocalLook> lookLocal(size_t index);
  // The stored bytes from `start`, when they are few enough to come whole
  // from the window and it holds them; nothing tells the caller to read them
  // in place.
  std::optional<std::string> smallBody(int64_t start, int64_t comp_size);
  // The stored bytes from `start` as a stream: `small` when smallBody gave
  // them, else read in place.
  std::unique_ptr<io::Reader> bodyAt(int64_t start, int64_t comp_size, std::optional<std::string> small);
  // The chain's decryption over its stored bytes, where `m` is encrypted.
  Error decrypting(const MemberInfo& m, int64_t comp_size, uint32_t crc, MemberChain& chain) const;
  // The chain's codec over its decrypted or stored bytes; `size` is what it
  // is told the data gives (-1: nothing).
  Error decoding(const MemberInfo& m, int64_t size, int64_t comp_size, MemberChain& chain) const;
  // The member the end of the input cuts (MemberInfo::cut): what is there
  // of its data, then its failure.
  Result<io::ReadCloserPtr> openCut(size_t index, const std::string& path);
  // Why a member encrypted as `how` says cannot be read here; empty when it can.
  Error unreadable(const MemberInfo& how) const;
  // The member's data read as `copy` says; `other` is what the other copy
  // says it gives, when the two disagree.
  Result<io::ReadCloserPtr> openCopy(size_t index, const std::string& path, int64_t start, const DataCopy& copy,
                                     std::optional<Expected> other);
  // Notes damage that opening member `index` found in its local header.
  void localDiffers(size_t index, Error damage);

  InputPtr in_;
  io::ReaderAt& ra_;
  int64_t size_;
  ReadOptions opts_;
  // One per entry, at the entry's Ref; never written after opening, so
  // any thread may copy one.
  std::vector<MemberInfo> members_;
  // Beside each member: from its local header's start to its data (the
  // fixed part, name and extra field), 0 until an Open has read that header
  // and found both copies agree. Kept apart from members_ because Open
  // writes it from many threads while others copy a MemberInfo.
  std::unique_ptr<std::atomic<uint32_t>[]> dataGaps_;
  EntryList entries_;
  FormatInfo info_;
  Layout layout_;
  std::string nameEnc_;
  // Whether the registry decodes deflate: small deflated members are then
  // decoded at opening without asking it for a reader each.
  bool deflateKnown_ = false;
  Error damage_;
  int64_t damagedRef_ = -1;
  // A name or a field the local header gives otherwise, met when a member
  // is opened (from any thread): damage the opening could not see.
  mutable std::mutex localMu_;
  Error localDamage_;
  int64_t localRef_ = -1;
  // Declared after in_: its read-ahead stops before the input goes.
  LocalWindow window_;
};

}  // namespace qv::archive::zip

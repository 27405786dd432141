// One open tar archive: the index built by walking every header once, the
// entries made from the headers, and the entry data read back on demand.
// Internal to the tar module; callers reach it through tar.h.
//
// A plain file is read at the recorded offsets (each opened entry gets its
// own view). A decompressed stream is shared: opening an entry moves it
// forward, or decodes it again from the start when the entry lies behind;
// only the entry reader opened last may read from it. Data that several
// entries share (hard-link copies) is kept once it was decoded, when it is
// small enough, so that copies do not decode the stream again.
//
// A header that fails its check does not end the walk (walk.h says when its
// size is trusted). What was damaged, passed over or left out is reported
// beside the listing (DamageReport), as is a compressed stream whose end
// does not check out; a sound header after the end marker is no member,
// only told (ArchiveNotes), as no damage, and keeps an update from
// dropping it in silence (OutsideMembers). The source failing or ending inside a
// header ends the walk there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/tar/header_reader.h"
#include "archive/format/tar/stored.h"
#include "archive/format/tar/tar.h"
#include "archive/format/tar/walk.h"
#include "archive/input.h"
#include "archive/options.h"
#include "archive/reader.h"
#include "archive/unchecked.h"

namespace qv::archive::tar {

class EntryReader;

// "tar: 메모리가 부족하다" and "tar: 내부 오류": what the module reports
// instead of letting an exception leave it (CurrentExceptionError).
extern const Error ErrNoMemory;
extern const Error ErrInternal;

// Reads r to its end, so that a codec checks what it keeps for the end
// (its trailer's CRC, size or checksum); the first error other than the end.
Error readToEnd(const Context& ctx, io::Reader& r);
// The damage of a compressed stream whose end did not check out.
Error trailerDamage(const Error& cause);

class TarReader final : public SolidReader,
                        public DamageReport,
                        public ArchiveNotes,
                        public OutsideMembers,
                        public SizeBounds,
                        public UncheckedMembers,
                        public KeptSource {
 public:
  static Result<std::unique_ptr<TarReader>> NewPlain(const Context& ctx, InputPtr in, ReadOptions o);
  static Result<std::unique_ptr<TarReader>> NewStream(const Context& ctx, InputPtr in, ReopenFn open, std::string name,
                                                      std::string codec, ReadOptions o, const CheckedFn& checked);
  ~TarReader() override;

  Error Close() override;
  Result<EntryList> Entries(const Context& ctx) override;
  FormatInfo Format() const override { return info_; }
  Result<io::ReadCloserPtr> Open(const Context& ctx, const Entry& e) override;
  Error Stream(const Context& ctx, const std::vector<Entry>& want, const StreamFn& fn) override;
  Damage Damaged() const override { return damage_; }
  std::vector<std::string> Notes() const override { return notes_; }
  std::string WhatRewriteDrops() const override { return outside_; }
  // A sparse member's data beside its holes (its streams pass over holes).
  Bounds BoundsOf(const Entry& e) const override;
  // A member of a stream cut after its whole bytes but before a check over
  // them.
  std::string UncheckedWhy(const Entry& e) const override;

  const std::string& NameEncoding() const { return nameEnc_; }
  // KeptSource: every header in archive order (index = Ref), and what each
  // stores beside its Entry.
  const std::vector<Entry>& AllHeaders() const override { return *entries_; }
  using Stored = tar::Stored;
  Stored StoredOf(int32_t ref) const override;
  Blocks BlocksOf(int32_t ref) const override;
  Result<io::ReadCloserPtr> OpenBlocks(const Context& ctx, int32_t ref) override;

 private:
  friend class EntryReader;
  // The decoded stream shared by the entries of a stream reader; it counts
  // what was taken from it.
  struct Shared final : io::Reader {
    explicit Shared(io::ReadCloserPtr d) : dec(std::move(d)) {}
    io::IoResult Read(std::span<std::byte> p) override {
      io::IoResult got = dec->Read(p);
      pos += static_cast<int64_t>(got.n);
      return got;
    }
    io::ReadCloserPtr dec;
    int64_t pos = 0;
  };
  struct Cache {  // the last shared data decoded in full
    int64_t index = -1;
    std::shared_ptr<const std::string> data;
  };

  TarReader(InputPtr in, ReadOptions o) : in_(std::move(in)), opts_(std::move(o)) {}

  // `checked` (stream only; may be empty) is asked once the first decoding
  // is closed.
  Error scan(const Context& ctx, const CheckedFn& checked = {});
  // Keeps what the codec's checks confirmed; where the input was cut, the
  // text that tells of it.
  std::string takeVerdict(Checked c);
  void resolveHardLinks(const std::vector<int64_t>& links, const std::map<std::string, int64_t>& by_name,
                        const std::vector<bool>& is_dir, std::vector<bool>& is_link);
  void decodeNames(const std::vector<bool>& declared);
  // Where the source stopped short (it failed, or ended inside a header or a
  // member's data), told alone: the member it cut short, or the header.
  Damage endingDamage(const Error& cause, int64_t at, bool in_data, std::string& place) const;

  // What the stream's own checks say of the member at ref.
  enum class Coverage {
    kChecked,    // every check over its header and data passed (a plain file: no check to pass)
    kUnchecked,  // the stream was cut after its header and data, before a check over them
    kCut,        // the cut goes through its header or data
    kFailed,     // a check over them failed
  };
  Coverage coverageOf(int64_t ref) const;
  // Why the member at ref may not hold its own bytes (kCut, kFailed); empty
  // when it may.
  Error pastCodecCheck(int64_t ref) const;
  // Where the compressed stream was cut: its size.
  int64_t cutAt() const { return in_ ? in_->Size() : -1; }
  Result<io::ReadCloserPtr> openPlain(const Record& rec, const std::string& path);
  // `unconfirmed`: why nothing confirms the entry's end (its reader gives
  // its bytes, then that); empty when something does.
  Result<io::ReadCloserPtr> openStream(const Context& ctx, const Record& rec, const std::string& path,
                                       const Error& unconfirmed = {});
  Result<io::ReadCloserPtr> openPlainSparse(const Record& rec, const std::string& path);
  Error restart();
  Error seekTo(const Context& ctx, int64_t target);
  void invalidate();
  void closeShared();

  InputPtr in_;
  ReadOptions opts_;
  FormatInfo info_;
  io::ReaderAt* ra_ = nullptr;  // plain file only
  int64_t size_ = 0;            // plain file only
  ReopenFn open_;               // stream only
  std::vector<Record> recs_;
  // One per header; the listing itself where every header is a member.
  std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
  std::vector<char> types_;                // each header's type flag
  std::vector<Blocks> blocks_;             // each header's blocks as stored
  std::vector<uint32_t> ownerOf_;          // each header's index into owners_
  std::vector<Owner> owners_;              // the distinct owners: a handful per archive
  std::map<int64_t, StoredExtra> extras_;  // by header
  std::map<int64_t, int64_t> sparseData_;  // by header: a sparse member's bytes beside its holes
  EntryList listed_;                       // the members: global headers and volume labels left out
  std::vector<int> refs_;                  // how many records use each header's data
  std::string nameEnc_;
  // Where the walk over the headers stopped short of the end, or what the
  // end of a compressed stream showed.
  Damage damage_;
  std::vector<std::string> notes_;  // the walk's notes: a sound header after the end
  std::string outside_;             // where that header stands, for an update's refusal
  // Stream only: what the first decoding's checks confirmed, and where its
  // input ran out; upTo -1 when they confirmed every byte.
  Checked verdict_;
  std::unique_ptr<Shared> cur_;
  EntryReader* live_ = nullptr;
  Cache cache_;
  bool closed_ = false;
};

}  // namespace qv::archive::tar

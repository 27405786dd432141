// Listing: the volumes of a set walked from the first, their file blocks
// joined into members; and the per-member and sequential readers over them.
#include <map>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/rar/decoder/decoder.h"
#include "archive/format/rar/decoder/layout.h"
#include "archive/format/rar/decoder/member_io.h"
#include "archive/format/rar/decoder/method.h"
#include "archive/format/rar/decoder/volume_names.h"

namespace qv::archive::rar {

namespace {

constexpr size_t kMaxVolumes = 10000;

// A volume opened for listing, closed when it goes out of scope.
struct OpenVolume {
  VolumeFilePtr f;
  ~OpenVolume() {
    if (f) (void)f->Close();
  }
};

Result<VolumeScan> ScanVolume(VolumeOpener& fs, const std::string& name, const Secret& password) {
  Result<VolumeFilePtr> f = fs.OpenVolume(name);
  if (!f) return f.error();
  OpenVolume v{std::move(f.value())};
  Result<Signature> sig = FindSignature(*v.f);
  if (!sig) return Errorf("%s: %w", name, sig.error());
  return sig.value().generation == 4 ? ScanRar4(*v.f, sig.value().offset, password)
                                       : ScanRar5(*v.f, sig.value().offset, password);
}

// A later volume of a set says so; the set is then read from its first.
bool IsLaterVolume(const VolumeScan& s) {
  if (!s.is_volume) return false;
  if (s.generation == 5) return s.volume_number > 0;
  return !s.first_volume;
}

class Joiner {
 public:
  explicit Joiner(ArchiveData& a) : a_(a) {}

  Error Add(const VolumeScan& s, size_t volume, const std::string& name) {
    for (const FileBlock& fb : s.files) {
      if (fb.from_previous) {
        if (!pending_) {
          return Errorf("%w: %q 의 항목 %q 는 앞 볼륨에서 이어지는데 앞 볼륨이 없다", archive::ErrCorrupt, name,
                        fb.h.name);
        }
        MemberHeader& m = a_.members.back();
        const auto sum = CheckedAdd(m.packed_size, fb.h.packed_size);
        if (!sum) return Errorf("%w: 압축 크기가 너무 크다", archive::ErrCorrupt);
        m.packed_size = *sum;
        // The last part's header holds the whole member's checksum.
        m.hash = fb.h.hash;
        m.crc32 = fb.h.crc32;
        m.blake2sp = fb.h.blake2sp;
        a_.parts.back().push_back(Part{volume, fb.data_offset, fb.h.packed_size});
      } else {
        if (pending_) {
          return Errorf("%w: 항목 %q 가 다음 볼륨 %q 에서 이어지지 않는다", archive::ErrCorrupt,
                        a_.members.back().name, name);
        }
        a_.members.push_back(fb.h);
        a_.parts.push_back({Part{volume, fb.data_offset, fb.h.packed_size}});
      }
      pending_ = fb.to_next;
    }
    return {};
  }
  bool pending() const { return pending_; }

 private:
  ArchiveData& a_;
  bool pending_ = false;
};

// Hard links and file copies carry no data of their own: they stand for the
// earlier member they name.
void ResolveLinks(ArchiveData& a) {
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < a.members.size(); ++i) {
    MemberHeader& m = a.members[i];
    if ((m.link_type == LinkType::kHardLink || m.link_type == LinkType::kFileCopy) && !m.is_dir) {
      std::string target = m.link_target;
      for (char& c : target) {
        if (c == '\\') c = '/';
      }
      if (auto it = seen.find(target); it != seen.end()) m.link_source = static_cast<int64_t>(it->second);
    }
    if (!m.is_dir) seen[m.name] = i;
  }
}

int64_t LastMember(const ArchiveData& a) { return static_cast<int64_t>(a.members.size()) - 1; }

// Damage met in the volume at `index`: beyond the first, the volume is named,
// as the caller names only the archive it opened.
Error InVolume(const Error& damage, size_t index, const std::string& name) {
  if (index == 0) return damage;
  return Errorf("%s: %w", name, damage);
}

class SequentialImpl;

class ArchiveImpl final : public Archive {
 public:
  ArchiveImpl(std::shared_ptr<ArchiveData> a, ListDamage damage) : a_(std::move(a)), damage_(std::move(damage)) {}
  const std::vector<MemberHeader>& Members() const override { return a_->members; }
  ListDamage Damaged() const override { return damage_; }
  std::vector<std::string> VolumesRead() const override { return a_->volumes; }
  Result<MemberReaderPtr> OpenMember(const Context& ctx, size_t index) override;
  Result<SequentialReaderPtr> OpenSequential(const Context& ctx) override;

 private:
  std::shared_ptr<const ArchiveData> a_;
  ListDamage damage_;
};

Result<MemberReaderPtr> OpenMemberOf(const Context& ctx, const ArchiveDataPtr& a, size_t index);

class SequentialImpl final : public SequentialReader {
 public:
  explicit SequentialImpl(ArchiveDataPtr a) : a_(std::move(a)) { state_.dictionary_cap = a_->opt.max_dictionary; }
  ~SequentialImpl() override { (void)Close(); }

  Result<const MemberHeader*> Next(const Context& ctx) override {
    if (Error err = ctx.Err()) return err;
    if (Error err = Finish()) return err;
    if (next_ >= a_->members.size()) return io::ErrEOF;
    const size_t i = next_++;
    const MemberHeader& h = a_->members[i];
    cur_compressed_ = !h.is_dir && !IsStored(h) && h.link_source < 0;
    if (poisoned_ && h.solid && cur_compressed_) {
      // The solid stream broke at an earlier member nobody could decrypt.
      cur_ = NewFailingReader(poisoned_);
    } else if (h.link_source >= 0 && !h.is_dir) {
      Result<MemberReaderPtr> r = OpenMemberOf(ctx, a_, static_cast<size_t>(h.link_source));
      cur_ = r ? std::move(r.value()) : NewFailingReader(r.error());
    } else {
      cur_ = NewMemberReader(ctx, a_, i, &state_);
    }
    at_end_ = false;
    return &h;
  }

  io::IoResult Read(std::span<std::byte> p) override {
    if (!cur_) return {0, io::ErrEOF};
    io::IoResult r = cur_->Read(p);
    if (r.err) at_end_ = true;
    return r;
  }

  io::CopyResult WriteTo(io::Writer& w) override {
    if (!cur_) return {};
    at_end_ = true;
    return cur_->WriteTo(w);
  }

  Error Close() override {
    if (cur_) (void)cur_->Close();
    cur_.reset();
    return {};
  }

 private:
  // A compressed member that the next solid member builds on is decoded
  // even when nobody read it.
  Error Finish() {
    if (!cur_) return {};
    Error err;
    const bool needed = next_ < a_->members.size() && a_->members[next_].solid;
    if (!at_end_ && cur_compressed_ && needed) {
      io::DiscardWriter discard;
      err = cur_->WriteTo(discard).err;
      if (Is(err, ErrChecksum)) err = {};  // a damaged member, but the stream stays in step
      // Without a password the pass still goes on: the members that build
      // on this one fail when read, with the member-level text.
      if (Is(err, ErrMemberEncrypted)) {
        poisoned_ = err;
        err = {};
      }
    }
    (void)cur_->Close();
    cur_.reset();
    return err;
  }

  ArchiveDataPtr a_;
  UnpackState state_;
  size_t next_ = 0;
  MemberReaderPtr cur_;
  bool cur_compressed_ = false;
  bool at_end_ = false;
  Error poisoned_;
};

// A solid member read alone: a sequential pass up to it.
class SolidMemberReader final : public MemberReader {
 public:
  explicit SolidMemberReader(std::unique_ptr<SequentialImpl> s) : s_(std::move(s)) {}
  io::IoResult Read(std::span<std::byte> p) override { return s_->Read(p); }
  io::CopyResult WriteTo(io::Writer& w) override { return s_->WriteTo(w); }
  Error Close() override { return s_->Close(); }

 private:
  std::unique_ptr<SequentialImpl> s_;
};

Result<MemberReaderPtr> OpenMemberOf(const Context& ctx, const ArchiveDataPtr& a, size_t index) {
  if (Error err = ctx.Err()) return err;
  if (index >= a->members.size()) return Errorf("%w: 항목 번호 %d", archive::ErrCorrupt, index);
  const MemberHeader& h = a->members[index];
  if (h.link_source >= 0 && !h.is_dir) return OpenMemberOf(ctx, a, static_cast<size_t>(h.link_source));
  if (h.solid && !h.is_dir && !IsStored(h)) {
    auto s = std::make_unique<SequentialImpl>(a);
    for (size_t i = 0; i <= index; ++i) {
      Result<const MemberHeader*> r = s->Next(ctx);
      if (!r) return r.error() == io::ErrEOF ? Errorf("%w: 항목 %d 에 닿지 못했다", archive::ErrCorrupt, index)
                                               : r.error();
    }
    return MemberReaderPtr(std::make_unique<SolidMemberReader>(std::move(s)));
  }
  return NewMemberReader(ctx, a, index, nullptr);
}

Result<MemberReaderPtr> ArchiveImpl::OpenMember(const Context& ctx, size_t index) {
  return OpenMemberOf(ctx, a_, index);
}

Result<SequentialReaderPtr> ArchiveImpl::OpenSequential(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  return SequentialReaderPtr(std::make_unique<SequentialImpl>(a_));
}

class BuiltinDecoderImpl final : public Decoder {
 public:
  Result<ArchivePtr> List(const Context& ctx, const std::string& first, const Options& opt) override;
  std::string Name() const override { return "quorvelin rar 1"; }
};

Result<ArchivePtr> ListArchive(const Context& ctx, const std::string& given, const Options& opt);

Result<ArchivePtr> BuiltinDecoderImpl::List(const Context& ctx, const std::string& given, const Options& opt) {
  return ListArchive(ctx, given, opt);
}

Result<ArchivePtr> ListArchive(const Context& ctx, const std::string& given, const Options& opt) {
  if (!opt.fs) return Errorf("%w: 볼륨을 열 파일 시스템이 없다", archive::ErrNotSupported);
  auto a = std::make_shared<ArchiveData>();
  a->opt = opt;
  std::string name = given;
  Result<VolumeScan> scan = ScanVolume(*opt.fs, name, opt.password);
  if (!scan) return scan.error();
  if (IsLaterVolume(scan.value())) {
    // Opened at a later volume: read the set from its first volume, and
    // never hand out a member from its middle.
    const std::optional<std::string> first = FirstVolumeName(name, scan.value().new_naming);
    if (first && !SameVolumeName(*first, name)) {
      Result<VolumeScan> s0 = ScanVolume(*opt.fs, *first, opt.password);
      if (!s0) return Errorf("%s: %w", *first, s0.error());
      name = *first;
      scan = std::move(s0);
    }
  }
  Joiner join(*a);
  const int generation = scan.value().generation;
  const bool new_naming = scan.value().new_naming;
  ListDamage damage;
  for (;;) {
    if (Error err = ctx.Err()) return err;
    const VolumeScan& s = scan.value();
    if (s.generation != generation) return Errorf("%w: 볼륨 %q 의 형식이 다르다", archive::ErrCorrupt, name);
    a->volumes.push_back(name);
    if (Error err = join.Add(s, a->volumes.size() - 1, name)) return err;
    if (s.damage) {
      damage.err = InVolume(s.damage, a->volumes.size() - 1, name);
      if (s.data_cut) damage.member = LastMember(*a);
      break;
    }
    // Old RAR 1.5-4 volumes may end without an end block to say so.
    const bool more = s.more_volumes || (s.generation == 4 && s.is_volume && join.pending());
    if (!more) break;
    if (a->volumes.size() >= kMaxVolumes) return Errorf("%w: 볼륨이 너무 많다", archive::ErrCorrupt);
    const std::optional<std::string> next = NextVolumeName(name, new_naming);
    if (!next) return Errorf("%w: %q 다음 볼륨의 이름을 만들 수 없다", archive::ErrCorrupt, name);
    name = *next;
    scan = ScanVolume(*opt.fs, name, opt.password);
    if (!scan) {
      // A later volume that is no RAR volume at all is damage to the set;
      // one that is missing is not.
      if (!Is(scan.error(), ErrNoSignature)) return scan.error();
      damage.err = InVolume(Errorf("%w: RAR 시그니처가 없다", archive::ErrCorrupt), a->volumes.size(), name);
      break;
    }
  }
  if (join.pending()) {
    // The set ends inside the last member's data.
    if (!damage.err) {
      damage.err = Errorf("%w: 마지막 항목이 다음 볼륨으로 이어지는데 볼륨이 끝났다", archive::ErrCorrupt);
    }
    damage.member = LastMember(*a);
  }
  // With nothing read before it, the damage is all there is to say.
  if (damage.err && a->members.empty()) return damage.err;
  for (const MemberHeader& m : a->members) {
    if (Error err = CheckListable(m)) return err;
  }
  ResolveLinks(*a);
  return ArchivePtr(std::make_unique<ArchiveImpl>(std::move(a), std::move(damage)));
}

}  // namespace

Decoder& BuiltinDecoder() {
  static BuiltinDecoderImpl d;
  return d;
}

}  // namespace qv::archive::rar

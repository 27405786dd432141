// Listing: the volumes of a set walked from the first, their file blocks
// joined into members; and the per-member and sequential readers over them.
#include <algorithm>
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
// Names tried past a missing volume for one found after it.
constexpr size_t kMaxMissingRun = 16;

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

// Writers from RAR 2.9 on close every volume with an end block, which says
// whether another volume follows; older ones may leave it out. Such a writer
// shows itself by marking the set's first volume, by a member packed with the
// 2.9 method, or by the end block of an earlier volume of the set. A volume
// of its that ends without one was cut, though the cut fell between blocks
// and left every block before it whole.
bool EndBlockMissing(const VolumeScan& s, bool set_has_ends) {
  if (s.generation != 4 || !s.is_volume || s.has_end || s.damage) return false;
  if (s.first_volume || set_has_ends) return true;
  return std::any_of(s.files.begin(), s.files.end(),
                     [](const FileBlock& fb) { return !fb.header_damaged && fb.h.version >= 29; });
}

class Joiner {
 public:
  explicit Joiner(ArchiveData& a) : a_(a) {}

  Error Add(const VolumeScan& s, size_t volume, const std::string& name) {
    for (const FileBlock& fb : s.files) {
      if (fb.from_previous && (pending_ || gap_)) {
        // Past a missing volume a continued part may belong to the member
        // begun before it or to one begun inside it: by name.
        if (gap_ && (!pending_ || a_.members.back().name != fb.h.name)) {
          Push(fb, volume);
          a_.lost.back() = gap_;
        } else {
          if (Error err = Continue(fb, volume)) return err;
        }
      } else if (fb.from_previous && !fb.header_damaged) {
        return Errorf("%w: %q 의 항목 %q 는 앞 볼륨에서 이어지는데 앞 볼륨이 없다", archive::ErrCorrupt, name, fb.h.name);
      } else {
        // A header that failed its check may say its member goes on where
        // nothing goes on: the member fails anyway, and the set stays whole.
        if (pending_ && !gap_ && !pending_unconfirmed_) {
          return Errorf("%w: 항목 %q 가 다음 볼륨 %q 에서 이어지지 않는다", archive::ErrCorrupt, a_.members.back().name,
                        name);
        }
        // The rest of the member pending before the gap was in it.
        if (pending_ && !a_.lost.back()) a_.lost.back() = gap_;
        Push(fb, volume);
        if (gap_) a_.break_before.back() = true;
      }
      pending_ = fb.to_next;
      pending_unconfirmed_ = fb.to_next && fb.header_damaged;
      gap_ = {};
    }
    return {};
  }

  // Volumes are missing before the next one added: the member they cut
  // fails, and so does one that begins inside them.
  void Gap(const Error& why) {
    if (pending_) a_.lost.back() = why;
    gap_ = why;
  }

  // The volume added last is damaged from some place on, and the set goes
  // on with the next volume. Whatever began inside the damage is lost, as
  // in a missing volume; the member pending before it is lost too when the
  // damage cut its data (`cut`), and otherwise goes on, by name, in the
  // next volume, where its checksum vouches for the parts joined.
  void DamagedTail(const Error& why, bool cut) {
    if (cut && !a_.members.empty() && !a_.lost.back()) a_.lost.back() = why;
    gap_ = why;
  }

  bool pending() const { return pending_; }

 private:
  void Push(const FileBlock& fb, size_t volume) {
    a_.members.push_back(fb.h);
    a_.parts.push_back({Part{volume, fb.data_offset, fb.h.packed_size}});
    a_.lost.emplace_back();
    a_.break_before.push_back(fb.after_gap);
    damaged_.push_back(fb.header_damaged);
  }

  Error Continue(const FileBlock& fb, size_t volume) {
    MemberHeader& m = a_.members.back();
    const auto sum = CheckedAdd(m.packed_size, fb.h.packed_size);
    if (!sum) return Errorf("%w: 압축 크기가 너무 크다", archive::ErrCorrupt);
    m.packed_size = *sum;
    // The last part's header holds the whole member's checksum.
    m.hash = fb.h.hash;
    m.crc32 = fb.h.crc32;
    m.blake2sp = fb.h.blake2sp;
    a_.parts.back().push_back(Part{volume, fb.data_offset, fb.h.packed_size});
    if (fb.header_damaged) damaged_.back() = true;
    return {};
  }

 public:
  // Per member: a header of it failed its check.
  const std::vector<bool>& damaged() const { return damaged_; }

 private:
  ArchiveData& a_;
  bool pending_ = false;
  bool pending_unconfirmed_ = false;  // pending_ on the word of a header that failed its check
  Error gap_;                         // volumes missing in front of the next block, and why
  std::vector<bool> damaged_;
};

// A member whose header failed its check fails under the name that header
// gives: a checksum over its data vouches for the data, never for the name,
// sizes or kind the damaged header put around them, and a name written from
// it could stand where no member of the archive belongs. A folder or a
// symbolic link is never read, only made, so failing it would not keep it
// from being made: it is left out of the listing. Returns, for each member
// kept, its index before.
std::vector<size_t> FailUnconfirmedHeaders(ArchiveData& a, const std::vector<bool>& damaged) {
  auto made_not_read = [](const MemberHeader& m) {
    return m.is_dir || m.link_type == LinkType::kUnixSymlink || m.link_type == LinkType::kWindowsSymlink ||
           m.link_type == LinkType::kJunction;
  };
  std::vector<size_t> kept;
  for (size_t i = 0; i < a.members.size(); ++i) {
    MemberHeader& m = a.members[i];
    if (damaged[i] && made_not_read(m)) continue;
    kept.push_back(i);
    if (!damaged[i]) continue;
    m.header_unconfirmed = true;
    if (a.lost[i]) continue;
    a.lost[i] = Errorf("%w: 항목 %q: 확인되지 않은 헤더 (헤더 CRC 가 맞지 않는다) — 이 이름으로 풀지 않는다",
                       archive::ErrCorrupt, m.name);
  }
  if (kept.size() == a.members.size()) return kept;
  std::vector<MemberHeader> members;
  std::vector<std::vector<Part>> parts;
  std::vector<Error> lost;
  std::vector<bool> breaks;
  bool carry = false;  // a dropped member's stream break passes to the next
  for (size_t k = 0, i = 0; i < a.members.size(); ++i) {
    if (k < kept.size() && kept[k] == i) {
      members.push_back(std::move(a.members[i]));
      parts.push_back(std::move(a.parts[i]));
      lost.push_back(std::move(a.lost[i]));
      breaks.push_back(a.break_before[i] || carry);
      carry = false;
      ++k;
    } else {
      carry = carry || a.break_before[i];
    }
  }
  a.members = std::move(members);
  a.parts = std::move(parts);
  a.lost = std::move(lost);
  a.break_before = std::move(breaks);
  return kept;
}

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

// The same damage as a place of the report, which says "damaged" once for
// all its places.
std::string PlaceIn(const Error& damage, size_t index, const std::string& name) {
  std::string text = damage.Message();
  const std::string corrupt = archive::ErrCorrupt.Message() + ": ";
  if (text.starts_with(corrupt)) text.erase(0, corrupt.size());
  return index == 0 ? text : name + ": " + text;
}

// Places of one kind, in the order met: only as many texts as a report
// shows are kept, the rest counted.
struct Places {
  std::vector<std::string> kept;
  int64_t count = 0;

  void Add(std::string text) {
    if (kept.size() < DamageRecord::kShown) kept.push_back(std::move(text));
    ++count;
  }
};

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
    if (a_->break_before[i] && !broken_) {
      broken_ = Errorf("%w: 솔리드 스트림의 앞부분을 잃어 이 항목을 풀 수 없다", archive::ErrCorrupt);
    }
    if (cur_compressed_ && !h.solid) broken_ = {};  // a new stream starts here
    cur_fails_ = true;
    cur_steps_over_ = false;
    // A member whose header failed its check is decoded all the same, into
    // nothing, where the member after it builds on its data and the stream
    // is whole up to it (as it is at the first member of a stream).
    const bool stream_whole = !h.solid || (!broken_ && !poisoned_);
    const bool built_on = next_ < a_->members.size() && a_->members[next_].solid;
    if (a_->lost[i] && h.header_unconfirmed && cur_compressed_ && stream_whole && built_on && !CheckListable(h)) {
      cur_ = NewStepOverReader(ctx, a_, i, &state_);
      cur_fails_ = false;
      cur_steps_over_ = true;
    } else if (a_->lost[i]) {
      cur_ = NewFailingReader(a_->lost[i]);
      if (cur_compressed_ && !broken_) {
        broken_ = Errorf("%w: 솔리드 스트림에서 앞 항목 %q 를 잃어 이 항목을 풀 수 없다", archive::ErrCorrupt, h.name);
      }
    } else if (poisoned_ && h.solid && cur_compressed_) {
      // The solid stream broke at an earlier member nobody could decrypt.
      cur_ = NewFailingReader(poisoned_);
    } else if (broken_ && h.solid && cur_compressed_) {
      cur_ = NewFailingReader(broken_);
    } else if (h.link_source >= 0 && !h.is_dir) {
      Result<MemberReaderPtr> r = OpenMemberOf(ctx, a_, static_cast<size_t>(h.link_source));
      cur_ = r ? std::move(r.value()) : NewFailingReader(r.error());
      cur_fails_ = false;
    } else {
      cur_ = NewMemberReader(ctx, a_, i, &state_);
      cur_fails_ = false;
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
    if (!at_end_ && cur_compressed_ && needed && !cur_fails_) {
      io::DiscardWriter discard;
      err = cur_->WriteTo(discard).err;
      if (Is(err, ErrChecksum)) err = {};  // a damaged member, but the stream stays in step
      if (cur_steps_over_) err = {};       // it fails for its header, decoded all the same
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
  bool cur_fails_ = false;       // cur_ fails without decoding: nothing to keep in step
  bool cur_steps_over_ = false;  // cur_ decodes an unconfirmed member only to keep in step
  Error poisoned_;
  Error broken_;  // why the solid stream cannot go on, until a member starts a new one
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
  if (a->lost[index]) return NewMemberReader(ctx, a, index, nullptr);
  if (h.link_source >= 0 && !h.is_dir) return OpenMemberOf(ctx, a, static_cast<size_t>(h.link_source));
  if (h.solid && !h.is_dir && !IsStored(h)) {
    auto s = std::make_unique<SequentialImpl>(a);
    for (size_t i = 0; i <= index; ++i) {
      Result<const MemberHeader*> r = s->Next(ctx);
      if (!r)
        return r.error() == io::ErrEOF ? Errorf("%w: 항목 %d 에 닿지 못했다", archive::ErrCorrupt, index) : r.error();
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

// The volume at `name` or, when it is missing, the first found after it
// (at most kMaxMissingRun names on, never past `stop`, the name of a volume
// known to be there); the names not found are added to `absent`. Nothing
// found leaves the not-found error in the result.
Result<VolumeScan> ScanPresent(VolumeOpener& fs, std::string& name, bool new_naming, const Secret& password,
                               const std::string* stop, std::vector<std::string>& absent) {
  Result<VolumeScan> scan = ScanVolume(fs, name, password);
  for (size_t run = 0; !scan && Is(scan.error(), ErrNotExist); ++run) {
    if (stop ? SameVolumeName(name, *stop) : run >= kMaxMissingRun) break;
    const std::optional<std::string> next = NextVolumeName(name, new_naming);
    if (!next || absent.size() >= kMaxVolumes) break;
    absent.push_back(name);
    name = *next;
    scan = ScanVolume(fs, name, password);
  }
  return scan;
}

Error MissingVolumes(const std::vector<std::string>& absent) {
  return Errorf("%w: 볼륨 %s 을 찾지 못해 이 항목의 데이터가 온전하지 않다", archive::ErrCorrupt, TellVolumes(absent));
}

// Whether the volume found after missing ones is the one expected at
// `index` of the set: a volume of the same layout, numbered so where it
// records its number.
bool BelongsAt(const VolumeScan& s, int generation, size_t index) {
  if (s.generation != generation || !s.is_volume) return false;
  return s.volume_number < 0 || s.generation != 5 || s.volume_number == static_cast<int64_t>(index);
}

// The walk over a set's volumes from its first, joining their file blocks
// into members, and what it found on the way: volumes missing, damage read
// past, where volumes stop short. One listing, on one thread.
class SetWalk {
 public:
  explicit SetWalk(const Options& opt) : a_(std::make_shared<ArchiveData>()), join_(*a_) { a_->opt = opt; }

  // Scans the volume to begin with: `given`, or the set's first when
  // `given` is a later volume, so that no member is handed out from its
  // middle. Volumes missing in front of the one opened are passed over.
  Error Start(const std::string& given);
  // Reads volume after volume until the set ends.
  Error Walk(const Context& ctx);
  // The listing: members judged, damage told.
  Result<ArchivePtr> Finish();

 private:
  VolumeOpener& Fs() const { return *a_->opt.fs; }
  const Secret& Password() const { return a_->opt.password; }
  // The volume just scanned, joined to the listing with what it tells of
  // damage.
  Error Take();
  // After a damaged volume: goes on to the next volume of the set when one
  // is there (true), else the set ends at the damage.
  bool PastDamage();
  // After a sound volume: goes on to the next volume when the set says one
  // follows (true); the set ends at a missing volume or one that is no RAR
  // volume.
  Result<bool> ToNextVolume();
  void NoteMissing(const std::vector<std::string>& names);
  // The set ends inside the last member's data: at the damage it ended at,
  // or where its volumes simply ran out.
  void EndInsideLastMember();
  // The places of damage in the order a report tells them, and which of
  // them cut a member short.
  void GatherPlaces();
  // Whether the listing keeps any member; else why none.
  Error CheckMembers();
  Error Told() const;

  std::shared_ptr<ArchiveData> a_;
  Joiner join_;
  ListDamage damage_;
  std::string name_;  // of the volume scanned last
  VolumeScan scan_;
  int generation_ = 0;
  bool new_naming_ = false;
  std::vector<std::string> absent_;  // volumes not found in front of the next one read
  Places read_past_;                 // damage read past, in every volume
  Places volume_damage_;             // where volumes stop short, in order
  int64_t cut_at_ = -1;              // which of volume_damage_ cut damage_.member short
  int64_t ended_at_ = -1;            // which of volume_damage_ the set ended at
  bool set_has_ends_ = false;        // a volume read so far closed with an end block
};

Error SetWalk::Start(const std::string& given) {
  name_ = given;
  Result<VolumeScan> scan = ScanVolume(Fs(), name_, Password());
  if (!scan) return scan.error();
  if (IsLaterVolume(scan.value())) {
    const std::optional<std::string> first = FirstVolumeName(name_, scan.value().new_naming);
    if (first && !SameVolumeName(*first, name_)) {
      std::string at = *first;
      Result<VolumeScan> s0 = ScanPresent(Fs(), at, scan.value().new_naming, Password(), &given, absent_);
      if (!s0) return Errorf("%s: %w", at, s0.error());
      name_ = at;
      scan = std::move(s0);
    }
  }
  generation_ = scan.value().generation;
  new_naming_ = scan.value().new_naming;
  scan_ = std::move(scan.value());
  return {};
}

Error SetWalk::Walk(const Context& ctx) {
  for (;;) {
    if (Error err = ctx.Err()) return err;
    if (Error err = Take()) return err;
    if (scan_.damage) {
      if (!PastDamage()) return {};
      continue;
    }
    Result<bool> on = ToNextVolume();
    if (!on) return on.error();
    if (!*on) return {};
  }
}

Error SetWalk::Take() {
  VolumeScan& s = scan_;
  if (EndBlockMissing(s, set_has_ends_)) s.damage = Errorf("%w: 끝 블록 없이 볼륨이 끝났다", archive::ErrCorrupt);
  set_has_ends_ = set_has_ends_ || s.has_end;
  if (s.generation != generation_) return Errorf("%w: 볼륨 %q 의 형식이 다르다", archive::ErrCorrupt, name_);
  if (!absent_.empty()) {
    NoteMissing(absent_);
    absent_.clear();
  }
  a_->volumes.push_back(name_);
  const size_t index = a_->volumes.size() - 1;
  if (Error err = join_.Add(s, index, name_)) return err;
  for (const Error& e : s.read_past) read_past_.Add(PlaceIn(e, index, name_));
  if (s.tail_gap) {
    // The header passed over may have begun a member that goes on in the
    // next volume: that part is then lost, not a stray.
    const Error why =
        s.read_past.empty() ? Errorf("%w: 마지막 항목 뒤를 건너뛰었다", archive::ErrCorrupt) : s.read_past.back();
    join_.DamagedTail(InVolume(why, index, name_), false);
  }
  return {};
}

bool SetWalk::PastDamage() {
  const VolumeScan& s = scan_;
  const size_t index = a_->volumes.size() - 1;
  const Error here = InVolume(s.damage, index, name_);
  volume_damage_.Add(PlaceIn(s.damage, index, name_));
  if (s.data_cut && damage_.member < 0) {
    damage_.member = LastMember(*a_);
    cut_at_ = volume_damage_.count - 1;
  }
  // A damaged volume of a set ends neither the set nor what follows it:
  // the set is read on from the next volume, when one is there that
  // belongs to the set, as past a missing one.
  ended_at_ = volume_damage_.count - 1;  // unless a volume of the set follows
  if (!s.is_volume || a_->volumes.size() >= kMaxVolumes) return false;
  const std::optional<std::string> next = NextVolumeName(name_, new_naming_);
  if (!next) return false;
  std::string at = *next;
  std::vector<std::string> skipped;
  Result<VolumeScan> after = ScanPresent(Fs(), at, new_naming_, Password(), nullptr, skipped);
  // Nothing after it: the damaged volume was the set's last one.
  if (!after || !BelongsAt(after.value(), generation_, a_->volumes.size() + damage_.missing.size() + skipped.size())) {
    return false;
  }
  ended_at_ = -1;
  join_.DamagedTail(here, s.data_cut);
  absent_ = std::move(skipped);
  name_ = std::move(at);
  scan_ = std::move(after.value());
  return true;
}

Result<bool> SetWalk::ToNextVolume() {
  // Old RAR 1.5-4 volumes may end without an end block to say so.
  const bool more = scan_.more_volumes || (scan_.generation == 4 && scan_.is_volume && join_.pending());
  if (!more) return false;
  if (a_->volumes.size() >= kMaxVolumes) return Errorf("%w: 볼륨이 너무 많다", archive::ErrCorrupt);
  const std::optional<std::string> next = NextVolumeName(name_, new_naming_);
  if (!next) return Errorf("%w: %q 다음 볼륨의 이름을 만들 수 없다", archive::ErrCorrupt, name_);
  const std::string expected = *next;
  name_ = *next;
  Result<VolumeScan> found = ScanPresent(Fs(), name_, new_naming_, Password(), nullptr, absent_);
  // Its place in the set counts the volumes found and every one missing
  // before it, also in earlier gaps.
  const size_t index = a_->volumes.size() + damage_.missing.size() + absent_.size();
  if (found && !absent_.empty() && !BelongsAt(found.value(), generation_, index)) {
    // What lies after the gap is no part of this set: the set ends at it.
    found = Errorf("%w", ErrNotExist);
  }
  if (found) {
    scan_ = std::move(found.value());
    return true;
  }
  if (Is(found.error(), ErrNotExist)) {
    // The set ends at a missing volume: only the one expected is known to
    // belong to it.
    NoteMissing({expected});
    absent_.clear();
    return false;
  }
  // A later volume that is no RAR volume at all is damage to the set.
  if (!Is(found.error(), ErrNoSignature)) return found.error();
  if (!absent_.empty()) NoteMissing(absent_);
  volume_damage_.Add(PlaceIn(Errorf("%w: RAR 시그니처가 없다", archive::ErrCorrupt), a_->volumes.size(), name_));
  ended_at_ = volume_damage_.count - 1;
  return false;
}

void SetWalk::NoteMissing(const std::vector<std::string>& names) {
  if (damage_.missing.empty()) damage_.read_before_missing = a_->volumes.size();
  damage_.missing.insert(damage_.missing.end(), names.begin(), names.end());
  join_.Gap(MissingVolumes(names));
}

void SetWalk::EndInsideLastMember() {
  if (!join_.pending() || !damage_.missing.empty()) return;
  if (ended_at_ < 0) {
    volume_damage_.Add("마지막 항목이 다음 볼륨으로 이어지는데 볼륨이 끝났다");
    ended_at_ = volume_damage_.count - 1;
  }
  damage_.member = LastMember(*a_);
  cut_at_ = ended_at_;
}

void SetWalk::GatherPlaces() {
  damage_.places = std::move(read_past_.kept);
  const size_t before = damage_.places.size();
  for (std::string& p : volume_damage_.kept) {
    if (damage_.places.size() < DamageRecord::kShown) damage_.places.push_back(std::move(p));
  }
  damage_.untold = read_past_.count + volume_damage_.count - static_cast<int64_t>(damage_.places.size());
  if (cut_at_ >= 0 && before + static_cast<size_t>(cut_at_) < damage_.places.size()) {
    damage_.member_place = static_cast<int64_t>(before) + cut_at_;
  }
}

Error SetWalk::Told() const {
  DamageRecord record;
  damage_.TellInto(record);
  return record.Err();
}

Error SetWalk::CheckMembers() {
  // With nothing read before it, the damage is all there is to say.
  if (a_->members.empty()) {
    if (!damage_.missing.empty()) return Errorf("%w: %s", ErrNotExist, damage_.missing.front());
    if (!damage_.places.empty()) return Told();
  }
  for (size_t i = 0; i < a_->members.size(); ++i) {
    if (join_.damaged()[i]) continue;  // fails when read, whatever its method
    if (Error err = CheckListable(a_->members[i])) return err;
  }
  const std::vector<size_t> kept = FailUnconfirmedHeaders(*a_, join_.damaged());
  if (damage_.member >= 0) {
    const auto at = std::find(kept.begin(), kept.end(), static_cast<size_t>(damage_.member));
    damage_.member = at == kept.end() ? -1 : static_cast<int64_t>(at - kept.begin());
  }
  if (a_->members.empty()) {
    return damage_.places.empty() ? Errorf("%w: 온전한 항목이 없다", archive::ErrCorrupt) : Told();
  }
  return {};
}

Result<ArchivePtr> SetWalk::Finish() {
  EndInsideLastMember();
  GatherPlaces();
  if (Error err = CheckMembers()) return err;
  ResolveLinks(*a_);
  return ArchivePtr(std::make_unique<ArchiveImpl>(std::move(a_), std::move(damage_)));
}

Result<ArchivePtr> ListArchive(const Context& ctx, const std::string& given, const Options& opt) {
  if (!opt.fs) return Errorf("%w: 볼륨을 열 파일 시스템이 없다", archive::ErrNotSupported);
  SetWalk walk(opt);
  if (Error err = walk.Start(given)) return err;
  if (Error err = walk.Walk(ctx)) return err;
  return walk.Finish();
}

}  // namespace

void ListDamage::TellInto(DamageRecord& record, const std::string& note) const {
  for (size_t i = 0; i < places.size(); ++i) {
    record.Add(static_cast<int64_t>(i) == member_place ? places[i] + note : places[i]);
  }
  record.AddUntold(untold);
}

Decoder& BuiltinDecoder() {
  static BuiltinDecoderImpl d;
  return d;
}

}  // namespace qv::archive::rar

#include "archive/format/zip/directory_choice.h"

#include <array>
#include <compare>
#include <vector>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/directory_back.h"
#include "archive/format/zip/end_record.h"
#include "archive/format/zip/entries.h"
#include "base/memory.h"

namespace qv::archive::zip {

namespace {

// What may follow the last record inside the declared directory: the
// digital signature record a signing writer closes it with, exactly `left`
// bytes long.
bool SignatureCloses(io::ReaderAt& ra, int64_t at, int64_t left) {
  if (left < 6 || left > 6 + 65535) return false;
  std::array<std::byte, 6> b{};
  return !readAtFull(ra, b, at) && LE32(b.data()) == kSigDirSignature && 6 + int64_t{LE16(b.data() + 4)} == left;
}

Walked Reserved(int64_t declared, int64_t span) {
  Walked w;
  // The smallest record is 46 bytes: a larger count cannot be true, and
  // reserving for it would let a forged count claim memory.
  if (declared > 0 && declared <= span / kCentralLen) {
    w.entries.reserve(static_cast<size_t>(declared));
    w.members.reserve(static_cast<size_t>(declared));
    AdviseLargePages(w.entries.data(), w.entries.capacity() * sizeof(Entry));
  }
  return w;
}

// Whether the records found at a place lie inside the bytes of a member
// they list: a directory follows the members it lists, so such records are
// that member's data (a stored archive's, or records planted there). A
// member counts from its header to the end of its stored length, where that
// ends before the end records (a forged length running past the archive is
// judged apart) and its local header agrees with its record there (bytes
// lost before the directory leave the recorded places of the members after
// them running over it). Kept for the place's own bytes before the archive
// and for none, since scoring may settle on either.
class InsideMember {
 public:
  InsideMember(io::ReaderAt& ra, const Placement& p, const VolumeIndex* disks, int64_t limit)
      : ra_(ra), p_(p), disks_(disks), limit_(limit) {}

  void Add(const File& f) {
    if (disks_ != nullptr || f.diskStart != 0) return;
    atBase_ = atBase_ || Holds(f, p_.base);
    atZero_ = atZero_ || Holds(f, 0);
  }
  bool At(int64_t base) const { return base == p_.base ? atBase_ : atZero_; }

 private:
  bool Holds(const File& f, int64_t base) const {
    const std::optional<int64_t> header = CheckedAdd(base, f.hdrOffset);
    if (!header || *header >= p_.start) return false;
    const std::optional<int64_t> end =
        CheckedAdd(*header, kLocalLen + static_cast<int64_t>(f.rawName.size()) + f.compSize);
    return end && *end > p_.start && *end <= limit_ &&
           localAgreement(ra_, limit_, *header, RecordedTwice::Of(f)) == Agreement::kWhole;
  }

  io::ReaderAt& ra_;
  Placement p_;
  const VolumeIndex* disks_;
  int64_t limit_;
  bool atBase_ = false, atZero_ = false;
};

Result<Walked> Walk(const Context& ctx, io::ReaderAt& ra, const Placement& place, int64_t limit, int64_t declared,
                    const VolumeIndex* disks) {
  const int64_t start = place.start;
  Walked w = Reserved(declared, limit - start);
  EntryBuilder builder;
  InsideMember inside(ra, place, disks, limit);
  Result<WalkEnd> end = walkRecords(ctx, ra, start, limit, [&](int64_t, std::string_view, const File& f) -> Error {
    if (static_cast<int64_t>(w.entries.size()) > kMaxRef) return ErrTooManyEntries;
    inside.Add(f);
    if (w.entries.empty()) w.first = FirstHeader::Of(f);
    w.methods.insert(f.method);
    w.members.push_back(MemberInfo::Of(f));
    const auto index = static_cast<int32_t>(w.entries.size());
    builder.Fill(f, index, w.entries.emplace_back());
    return {};
  });
  if (!end) return end.error();
  w.end = *end;
  w.insideAtBase = inside.At(place.base);
  w.insideAtZero = inside.At(0);
  return w;
}

// Where a walk from a place ends and its first record, without keeping
// the records.
struct Probed {
  WalkEnd end;
  std::optional<FirstHeader> first;
  bool insideAtBase = false, insideAtZero = false;
};

Result<Probed> Probe(const Context& ctx, io::ReaderAt& ra, const Placement& place, int64_t limit,
                     const VolumeIndex* disks) {
  Probed p;
  InsideMember inside(ra, place, disks, limit);
  Result<WalkEnd> end = walkRecords(ctx, ra, place.start, limit, [&p, &inside](int64_t, std::string_view, const File& f) {
    if (!p.first) p.first = FirstHeader::Of(f);
    inside.Add(f);
    return Error();
  });
  if (!end) return end.error();
  p.end = *end;
  p.insideAtBase = inside.At(place.base);
  p.insideAtZero = inside.At(0);
  return p;
}

}  // namespace

bool hasSignature(io::ReaderAt& ra, int64_t at, int64_t limit, uint32_t sig) {
  if (!InRange(at, 4, limit)) return false;
  std::array<std::byte, 4> b{};
  return !readAtFull(ra, b, at) && LE32(b.data()) == sig;
}

int64_t readEnd(io::ReaderAt& ra, const WalkEnd& e, std::optional<int64_t> declared_end) {
  if (e.stop == WalkStop::kSignature && declared_end && e.end < *declared_end &&
      SignatureCloses(ra, e.end, *declared_end - e.end)) {
    return *declared_end;
  }
  return e.end;
}

Error stopDamage(const WalkEnd& e, int64_t read_end, std::optional<int64_t> declared_end, int64_t limit) {
  const char* why = nullptr;
  switch (e.stop) {
    case WalkStop::kLimit: return {};
    case WalkStop::kSignature:
      if (!declared_end || read_end >= *declared_end) return {};  // the directory's extent is judged apart
      why = "시그니처가 없다";
      break;
    case WalkStop::kCut: why = "항목이 잘렸다"; break;
    case WalkStop::kRange: why = "헤더의 크기/오프셋이 범위를 벗어난다"; break;
  }
  return Errorf("%w: %d 바이트 위치의 중앙 디렉터리 항목을 읽을 수 없다: %s (%d 바이트가 남았다)", ErrCorrupt, e.end,
                why, limit - e.end);
}

namespace {

// The count an end record means, beside the `have` records found.
uint64_t Meant(const EndValues& v, uint64_t have, uint64_t said) {
  return v.wide ? said : (have & ~uint64_t{0xFFFF}) | (said & 0xFFFF);
}

}  // namespace

bool fewerThanCounted(const EndValues& v, int64_t found) {
  return v.entries && static_cast<uint64_t>(found) < Meant(v, static_cast<uint64_t>(found), *v.entries);
}

Error countsDisagree(const EndValues& v, int64_t found, int64_t dir_end) {
  const uint64_t have = static_cast<uint64_t>(found);
  auto meant = [&v, have](uint64_t said) { return Meant(v, have, said); };
  if (v.entries) {
    const uint64_t want = meant(*v.entries);
    if (have < want) {
      return Errorf("%w: %d 바이트 위치에서 중앙 디렉터리가 끝났다: 항목 %d개 중 %d개만 있다", ErrCorrupt, dir_end,
                    want, have);
    }
    if (have > want) {
      return Errorf("%w: 끝 레코드는 항목이 %d개라는데 중앙 디렉터리에는 %d개가 있다", ErrCorrupt, *v.entries, have);
    }
  }
  if (v.diskEntries && v.diskNum == v.cdDisk && meant(*v.diskEntries) != have) {
    return Errorf("%w: 끝 레코드는 이 디스크의 항목이 %d개라는데 중앙 디렉터리에는 %d개가 있다", ErrCorrupt,
                  *v.diskEntries, have);
  }
  return {};
}

namespace {

// What confirms a directory found at a place, strongest first: it lies
// past the members its records list, its walk ends where the end records
// begin (a record that follows it), and its first record's local header
// agrees with that record whole (localAgreement). How many records it
// holds only breaks ties: a stored ZIP inside the archive has a directory
// of its own, with as many records as it likes, and records planted at the
// end of a stored member's data lead into the real ones.
struct Score {
  bool pastMembers = false;
  bool reachesEnd = false;
  bool headerAgrees = false;
  int64_t records = 0;
  auto operator<=>(const Score&) const = default;
};

bool Confirmed(const Score& s) { return s.pastMembers && s.reachesEnd && s.headerAgrees; }

// A candidate place, scored, with the bytes before the archive its first
// local header settles: the place's own when the header lies past them, none
// when it lies at its offset as it stands (the offset is then what is wrong).
struct Scored {
  Placement place;
  Score score;
};

Scored ScoreOf(io::ReaderAt& ra, int64_t size, const VolumeIndex* disks, Placement place, const WalkEnd& e,
               const std::optional<FirstHeader>& first, std::array<bool, 2> inside, const Ends& ends,
               std::optional<int64_t> declared_end) {
  Scored s{place, {}};
  s.score.pastMembers = !inside[0];
  const int64_t read_end = readEnd(ra, e, declared_end);
  s.score.records = e.records;
  // With the ZIP64 records lost, a ZIP64 end record signature after the
  // records still marks where the end records begin.
  s.score.reachesEnd = e.records > 0 && (read_end == ends.limit || read_end == ends.measured ||
                                         (ends.lost && hasSignature(ra, read_end, ends.limit, kSigZip64End)));
  if (!first) return s;
  auto header_at = [&](int64_t base) {
    Result<int64_t> piece = diskBase(Layout{disks, base}, first->disk);
    const std::optional<int64_t> at = piece ? CheckedAdd(*piece, first->offset) : std::nullopt;
    return at ? localAgreement(ra, size, *at, first->fields) : Agreement::kNone;
  };
  Agreement agreed = header_at(place.base);
  if (agreed == Agreement::kNone && disks == nullptr && place.base > 0 && first->disk == 0) {
    agreed = header_at(0);
    if (agreed != Agreement::kNone) {
      s.place.base = 0;
      s.score.pastMembers = !inside[1];
    }
  }
  s.score.headerAgrees = agreed == Agreement::kWhole;
  return s;
}

// The places the end records give for the directory when one of their
// values is wrong: the offset taken with no bytes before the archive, the
// directory measured back from the end records, and the classic end
// record's values beside the ZIP64 record's.
std::vector<Placement> OtherPlaces(const EndValues& v, const Ends& ends, const VolumeIndex* disks, int64_t base) {
  std::vector<Placement> out;
  auto offset_at = [&](std::optional<uint64_t> offset) {
    const std::optional<int64_t> at = offset ? FitsInt64(*offset) : std::nullopt;
    if (!at) return;
    if (disks == nullptr) {
      if (const std::optional<int64_t> start = CheckedAdd(base, *at)) out.push_back({base, *start});
      if (base > 0) out.push_back({0, *at});
    }
  };
  auto measured_by = [&](std::optional<uint64_t> size) {
    const std::optional<int64_t> n = size ? FitsInt64(*size) : std::nullopt;
    if (n && *n <= ends.measured) out.push_back({base, ends.measured - *n});
  };
  offset_at(v.cdOffset);
  measured_by(v.cdSize);
  offset_at(ends.classicOffset);
  measured_by(ends.classicSize);
  return out;
}

}  // namespace

Result<Chosen> chooseDirectory(const Context& ctx, io::ReaderAt& ra, int64_t size, const EndValues& v, const Ends& ends,
                               const Layout& layout, std::optional<int64_t> declared_start,
                               std::optional<int64_t> declared_end) {
  const int64_t declared = static_cast<int64_t>(v.entries.value_or(0));
  auto take = [](Walked&& w, const Scored& s) { return Chosen{s.place, std::move(w), Confirmed(s.score)}; };
  auto score = [&](const Placement& p, const WalkEnd& e, const std::optional<FirstHeader>& first,
                   std::array<bool, 2> inside) {
    return ScoreOf(ra, size, layout.disks, p, e, first, inside, ends, declared_end);
  };
  // Records that begin at the recorded offset, as it stands, and follow one
  // another up to the end records are the directory, whatever its recorded
  // size or count says (those are then the damage): only bytes added or
  // lost inside the directory make them differ, and a place measured back
  // by the recorded size then lands inside it. So the bytes before the
  // archive that such a place implies are weighed only where the recorded
  // offset leads to no such records.
  const std::optional<int64_t> recorded =
      layout.disks == nullptr && layout.baseOffset > 0 && v.cdOffset ? FitsInt64(*v.cdOffset) : std::nullopt;
  if (recorded && hasSignature(ra, *recorded, ends.limit, kSigCentral)) {
    Result<Walked> w = Walk(ctx, ra, {0, *recorded}, ends.limit, declared, layout.disks);
    if (!w) return w.error();
    const Scored s = score({0, *recorded}, w->end, w->first, {w->insideAtBase, w->insideAtZero});
    if (s.score.reachesEnd && s.score.pastMembers) return take(std::move(*w), s);
  }
  Chosen c{{layout.baseOffset, declared_start.value_or(-1)}, std::nullopt};
  if (declared_start && *declared_start <= ends.limit) {
    Result<Walked> first = Walk(ctx, ra, c.place, ends.limit, declared, layout.disks);
    if (!first) return first.error();
    c.walked = std::move(*first);
  }
  std::optional<Scored> best;
  if (c.walked) {
    const Walked& w = *c.walked;
    best = score(c.place, w.end, w.first, {w.insideAtBase, w.insideAtZero});
    const int64_t read_end = readEnd(ra, w.end, declared_end);
    const bool sound = !stopDamage(w.end, read_end, declared_end, ends.limit) && read_end == declared_end &&
                       !countsDisagree(v, static_cast<int64_t>(w.entries.size()), read_end);
    // Without bytes before the archive, the declared place is the recorded
    // offset itself.
    if (best->score.pastMembers && (sound || (c.place.base == 0 && best->score.reachesEnd))) {
      return take(std::move(*c.walked), *best);
    }
  }
  const Placement declared_place = c.place;
  auto consider = [&](const Placement& p) -> Error {
    if (p == declared_place || !hasSignature(ra, p.start, ends.limit, kSigCentral)) return {};
    Result<Probed> probed = Probe(ctx, ra, p, ends.limit, layout.disks);
    if (!probed) return probed.error();
    const Scored s = score(p, probed->end, probed->first, {probed->insideAtBase, probed->insideAtZero});
    if (!best || s.score > best->score) best = s;
    return {};
  };
  for (const Placement& p : OtherPlaces(v, ends, layout.disks, layout.baseOffset)) {
    if (Error err = consider(p)) return err;
  }
  // Where the recorded offset lies past the end records and no other place
  // gives a single record (the directory's first records lost with the
  // bytes before them, say), the whole records standing back from the end
  // records, within the recorded size, are what is left of the directory.
  // An offset inside the input that leads to no record is left to the local
  // headers, which then hold every member.
  const std::optional<int64_t> recorded_size = v.cdSize ? FitsInt64(*v.cdSize) : std::nullopt;
  if (!c.walked && (!best || best->score.records == 0) && recorded_size && *recorded_size <= ends.measured) {
    Result<std::optional<int64_t>> back = recordsReaching(ctx, ra, ends.measured - *recorded_size, ends.measured);
    if (!back) return back.error();
    if (*back) {
      if (Error err = consider({layout.baseOffset, **back})) return err;
    }
  }
  if (!best) return c;
  if (best->place.start != declared_place.start) {
    Result<Walked> again = Walk(ctx, ra, best->place, ends.limit, declared, layout.disks);
    if (!again) return again.error();
    c.walked = std::move(*again);
  }
  c.place = best->place;
  c.confirmed = Confirmed(best->score);
  return c;
}

}  // namespace qv::archive::zip

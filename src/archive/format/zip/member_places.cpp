#include "archive/format/zip/member_places.h"

#include <algorithm>
#include <array>

#include "archive/binary.h"
#include "archive/format/zip/local_header.h"
#include "archive/format/zip/overlaps.h"

namespace qv::archive::zip {

namespace {

// Where a member's local header lies in the input, as far as it is known.
struct MemberPlace {
  int64_t start = 0;
  size_t index = 0;
};

std::vector<MemberPlace> InArchiveOrder(const Layout& layout, const Listing& l) {
  std::vector<MemberPlace> out;
  out.reserve(l.members.size());
  for (size_t i = 0; i < l.members.size(); ++i) {
    if (const std::optional<MemberRange> r = memberRange(layout, l, i)) out.push_back({r->start, i});
  }
  std::stable_sort(out.begin(), out.end(), [](const MemberPlace& a, const MemberPlace& b) { return a.start < b.start; });
  return out;
}

// 1: its local header agrees with its record where it now lies; -1: it
// does not; 0: not looked at yet.
using Confirmed = std::vector<int8_t>;

// Looks for member p's local header at its recorded place, at the shift
// of the member before it and at the directory's, in that order; moves the
// member to the first place that agrees. Gives the shift it was found at,
// nothing when it was found nowhere.
std::optional<int64_t> PlaceOne(io::ReaderAt& ra, int64_t size, Listing& l, MemberPlace& p, std::array<int64_t, 3> shifts) {
  MemberInfo& m = l.members[p.index];
  const RecordedTwice record = RecordedTwice::Of(l.entries[p.index], m);
  for (size_t k = 0; k < shifts.size(); ++k) {
    const int64_t s = shifts[k];
    if (std::find(shifts.begin(), shifts.begin() + static_cast<std::ptrdiff_t>(k), s) !=
        shifts.begin() + static_cast<std::ptrdiff_t>(k)) {
      continue;
    }
    const std::optional<int64_t> at = CheckedAdd(p.start, s);
    const std::optional<int64_t> offset = CheckedAdd(m.hdrOffset, s);
    if (!at || !offset || *offset < 0) continue;  // before its piece: cut away
    if (localAgreement(ra, size, *at, record) != Agreement::kWhole) continue;
    m.hdrOffset = *offset;
    p.start = *at;
    return s;
  }
  return std::nullopt;
}

}  // namespace

RecordedTwice RecordedTwice::Of(const File& f) { return {std::string(f.rawName), centralCopy(f)}; }

RecordedTwice RecordedTwice::Of(const Entry& e, const MemberInfo& m) {
  return {std::string(e.RawBytes()), centralCopy(e, m)};
}

Agreement localAgreement(io::ReaderAt& ra, int64_t size, int64_t at, const RecordedTwice& record) {
  // A header that cannot be read agrees with nothing; the member's own
  // opening reports the read error.
  const Result<LocalRead> local = readLocalHeader(ra, size, at);
  if (!local || !local->header || local->header->Name() != record.name) return Agreement::kNone;
  Result<std::optional<DataCopy>> copy = readLocalCopy(ra, size, *local->header, record.copy);
  return copy && *copy && **copy == record.copy ? Agreement::kWhole : Agreement::kName;
}

Placed placeMembers(io::ReaderAt& ra, int64_t size, const Layout& layout, Listing& l, int64_t dirShift,
                            uint32_t dirDisk) {
  Placed out;
  // A sound archive has its directory where it is recorded; a split set is
  // still looked at for a piece that lost bytes inside a member.
  if (dirShift == 0 && layout.disks == nullptr) return out;
  std::vector<MemberPlace> order = InArchiveOrder(layout, l);
  std::vector<int64_t> shift(l.members.size(), 0);
  Confirmed confirmed(l.members.size(), 0);

  if (dirShift != 0) {
    // A hole moves every member after it by the same amount: once one
    // member is found at a shift, the next is looked for there first.
    int64_t running = 0;
    std::optional<uint32_t> disk;
    for (MemberPlace& p : order) {
      const uint32_t d = l.members[p.index].diskStart;
      if (disk != d) running = 0;  // offsets count from each piece's own start
      disk = d;
      const std::optional<int64_t> s = PlaceOne(ra, size, l, p, {running, 0, d == dirDisk ? dirShift : 0});
      confirmed[p.index] = s ? 1 : -1;
      if (!s) continue;
      running = shift[p.index] = *s;
      if (*s == 0) continue;
      if (out.moved++ == 0) {
        out.firstMoved = p.index;
        out.firstShift = *s;
      }
    }
    std::stable_sort(order.begin(), order.end(), [](const MemberPlace& a, const MemberPlace& b) { return a.start < b.start; });
  }

  // A member running over the local header of the next one, where a hole
  // lies between them (the two were found at different shifts, or on
  // different pieces), lost bytes inside itself. Where no hole separates
  // them, the overlap is the overlap check's to judge.
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    const MemberPlace& a = order[k];
    const MemberPlace& b = order[k + 1];
    const MemberInfo& ma = l.members[a.index];
    const MemberInfo& mb = l.members[b.index];
    if (a.start == b.start || (shift[a.index] == shift[b.index] && ma.diskStart == mb.diskStart)) continue;
    const std::optional<MemberRange> r = memberRange(layout, l, a.index);
    if (!r || r->end <= b.start) continue;
    int8_t& known = confirmed[b.index];
    if (known == 0) {
      known = localAgreement(ra, size, b.start, RecordedTwice::Of(l.entries[b.index], mb)) == Agreement::kWhole ? 1 : -1;
    }
    if (known < 0) continue;  // the later record's offset is as likely what is wrong
    l.members[a.index].holed = true;
    out.holed.push_back(a.index);
  }
  return out;
}

}  // namespace qv::archive::zip

#include "archive/format/zip/overlaps.h"

#include <algorithm>
#include <climits>

#include "archive/binary.h"
#include "archive/errors.h"
#include "archive/format/zip/copies.h"
#include "archive/format/zip/local_header.h"

namespace qv::archive::zip {

namespace {

// Whether the local header at `at` carries `name`, asked once per record.
class NameCheck {
 public:
  NameCheck(io::ReaderAt& ra, int64_t size, const Listing& l) : ra_(ra), size_(size), l_(l), known_(l.members.size()) {}

  Result<bool> Named(const MemberRange& r) {
    int8_t& k = known_[r.index];
    if (k == 0) {
      Result<LocalRead> local = readLocalHeader(ra_, size_, r.start);
      if (!local) return local.error();
      k = local->header && local->header->Name() == l_.entries[r.index].RawBytes() ? 1 : -1;
    }
    return k > 0;
  }

 private:
  io::ReaderAt& ra_;
  int64_t size_;
  const Listing& l_;
  std::vector<int8_t> known_;  // 0 not asked, 1 named, -1 not
};

// Whether the local header at prev's start records a stored length other
// than the directory's with which prev's data ends by `next_start`: the
// directory's length is then the damage, not the overlap.
Result<bool> LocalLengthEndsBefore(io::ReaderAt& ra, int64_t size, const Listing& l, const MemberRange& prev,
                                   int64_t next_start) {
  Result<LocalRead> read = readLocalHeader(ra, size, prev.start);
  if (!read) return read.error();
  if (!read->header) return false;
  const DataCopy central = centralCopy(l.entries[prev.index], l.members[prev.index]);
  Result<std::optional<DataCopy>> copy = readLocalCopy(ra, size, *read->header, central);
  if (!copy) return copy.error();
  const std::optional<DataCopy>& local = *copy;
  // A descriptor is read where the directory's length ends: it cannot tell
  // of a length that ends before.
  if (!local || local->described || local->compSize == central.compSize) return false;
  const std::optional<int64_t> end = CheckedAdd(read->header->DataStart(), local->compSize);
  return end && *end <= next_start;
}

Error OverlapError(const Listing& l, const MemberRange& prev, const MemberRange& next) {
  const Entry& a = l.entries[std::min(prev.index, next.index)];
  const Entry& b = l.entries[std::max(prev.index, next.index)];
  if (prev.start == next.start) {
    return Errorf("%w: 항목 %q 와 %q 가 같은 로컬 헤더를 가리킨다", ErrCorrupt, a.RawBytes(), b.RawBytes());
  }
  return Errorf("%w: 항목 %q 와 %q 의 데이터가 겹친다", ErrCorrupt, a.RawBytes(), b.RawBytes());
}

}  // namespace

std::optional<MemberRange> memberRange(const Layout& layout, const Listing& l, size_t i) {
  const MemberInfo& m = l.members[i];
  Result<int64_t> piece = diskBase(layout, m.diskStart);
  if (!piece) return std::nullopt;
  const std::optional<int64_t> start = CheckedAdd(*piece, m.hdrOffset);
  if (!start) return std::nullopt;
  const std::optional<int64_t> header_end = CheckedAdd(*start, kLocalLen);
  const std::optional<int64_t> end = header_end ? CheckedAdd(*header_end, l.entries[i].CompSize) : std::nullopt;
  return MemberRange{*start, end.value_or(INT64_MAX), i};
}

std::optional<size_t> overlongMember(const Layout& layout, const Listing& l, int64_t size) {
  std::optional<MemberRange> last;
  for (size_t i = 0; i < l.members.size(); ++i) {
    const std::optional<MemberRange> r = memberRange(layout, l, i);
    if (!r) continue;
    const int64_t bound = r->start < layout.cdStart ? layout.cdStart : size;
    if (r->end > bound && (!last || r->start > last->start)) last = r;
  }
  if (!last) return std::nullopt;
  return last->index;
}

Result<std::vector<size_t>> misplacedMembers(io::ReaderAt& ra, int64_t size, const Layout& layout, const Listing& l,
                                             std::optional<size_t> overlong, std::vector<size_t>* overruns) {
  auto range_of = [&](size_t i) -> std::optional<MemberRange> {
    std::optional<MemberRange> r = memberRange(layout, l, i);
    // Their data is damage of its own: only their headers count.
    if (r && (overlong == i || l.members[i].holed)) r->end = r->start + kLocalLen;  // start < the input's size: no overflow
    return r;
  };
  // Writers list members in the order they stored them: one pass that finds
  // each after the end of the one before settles such an archive without
  // sorting a copy of the table.
  bool in_order = true;
  std::optional<MemberRange> last;
  for (size_t i = 0; i < l.members.size() && in_order; ++i) {
    const std::optional<MemberRange> r = range_of(i);
    if (!r) continue;
    in_order = !last || r->start >= last->end;
    last = r;
  }
  std::vector<size_t> misplaced;
  if (in_order) return misplaced;

  std::vector<MemberRange> ranges;
  ranges.reserve(l.members.size());
  for (size_t i = 0; i < l.members.size(); ++i) {
    if (const std::optional<MemberRange> r = range_of(i)) ranges.push_back(*r);
  }
  std::sort(ranges.begin(), ranges.end(), [](const MemberRange& a, const MemberRange& b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  // One sweep: `kept` is the last range that stays. Every range after it
  // starts at or after it, so once it goes, what comes later cannot reach
  // back over the one kept before it.
  NameCheck names(ra, size, l);
  std::optional<size_t> kept;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const MemberRange& next = ranges[i];
    if (!kept || next.start >= ranges[*kept].end) {
      kept = i;
      continue;
    }
    const MemberRange& prev = ranges[*kept];
    Result<bool> prev_named = names.Named(prev);
    if (!prev_named) return prev_named.error();
    Result<bool> next_named = names.Named(next);
    if (!next_named) return next_named.error();
    if (*prev_named && *next_named) {
      Result<bool> fits = LocalLengthEndsBefore(ra, size, l, prev, next.start);
      if (!fits) return fits.error();
      if (!*fits) return OverlapError(l, prev, next);
      if (overruns != nullptr) overruns->push_back(prev.index);
      kept = i;
      continue;
    }
    if (!*next_named) misplaced.push_back(next.index);
    if (!*prev_named) {
      misplaced.push_back(prev.index);
      kept = *next_named ? std::optional<size_t>(i) : std::nullopt;
    }
  }
  std::sort(misplaced.begin(), misplaced.end());
  return misplaced;
}

}  // namespace qv::archive::zip

#include "archive/format/cab/layout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/binary.h"
#include "archive/damage.h"
#include "archive/errors.h"
#include "archive/format/cab/block_walk.h"
#include "base/format.h"

namespace qv::archive::cab {

namespace {

struct fileSpan {
  int64_t start = 0;
  int64_t end = 0;  // past the last byte; may lie past the folder's output
  size_t file = 0;  // index into the merged files
};

// Bytes of [0, limit) that no file covers, in order.
std::vector<std::pair<int64_t, int64_t>> gapsIn(const std::vector<fileSpan>& by_start, int64_t limit) {
  std::vector<std::pair<int64_t, int64_t>> gaps;
  int64_t reach = 0;
  for (const fileSpan& s : by_start) {
    if (s.start >= limit) break;
    if (s.start > reach) gaps.emplace_back(reach, s.start);
    reach = std::max(reach, s.end);
  }
  if (reach < limit) gaps.emplace_back(reach, limit);
  return gaps;
}

// For each fileSpan (sorted by start), whether it shares a byte with another.
std::vector<bool> sharing(const std::vector<fileSpan>& by_start) {
  std::vector<bool> out(by_start.size(), false);
  int64_t reach = 0;  // the furthest end of the spans before
  for (size_t k = 0; k < by_start.size(); ++k) {
    const fileSpan& s = by_start[k];
    if (k > 0 && reach > s.start) out[k] = true;
    if (k + 1 < by_start.size() && by_start[k + 1].start < s.end) out[k] = true;
    reach = std::max(reach, s.end);
  }
  return out;
}

// The reason a file is failed, or empty. A folder whose files leave bytes of
// its output uncovered has lost a file's place: the files on either side of
// the hole, and those that lie over another file's bytes (one of which sits
// where the lost one was), cannot be told from the file that moved.
// Otherwise each end of a file must also be where another file starts or
// ends, or where the folder starts or ends: a damaged size or offset moves
// an end to where nothing else is, and the file is failed, as is the one
// whose end it no longer confirms. Files listed over the same bytes still
// meet this (some writers list a file twice). An end past the folder's
// output is left to the folder stream, which fails the file when it gets
// there; empty files read nothing, and are judged only beside a hole.
class folderCheck {
 public:
  folderCheck(const merged& m, size_t index, std::optional<int64_t> output) : m_(m), index_(index), output_(output) {}

  void add(size_t index) {
    const file& f = m_.files[index];
    if (f.size == 0) {
      empty_.push_back({f.uoff, f.uoff, index});
      return;
    }
    spans_.push_back({f.uoff, CheckedAdd(f.uoff, f.size).value_or(INT64_MAX), index});
  }

  // file index -> why it is failed.
  std::map<size_t, std::string> judge() {
    std::map<size_t, std::string> failed;
    ends_.reserve(2 * spans_.size());
    for (const fileSpan& s : spans_) {
      ends_.push_back(s.start);
      ends_.push_back(s.end);
    }
    std::sort(ends_.begin(), ends_.end());
    std::sort(spans_.begin(), spans_.end(), [](const fileSpan& a, const fileSpan& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    int64_t limit = output_.value_or(0);
    if (!output_) {
      for (const fileSpan& s : spans_) limit = std::max(limit, s.end);
    }
    gaps_ = gapsIn(spans_, limit);
    if (!gaps_.empty()) {
      const std::vector<bool> shared = sharing(spans_);
      for (size_t k = 0; k < spans_.size(); ++k) {
        const fileSpan& s = spans_[k];
        if (const gap* g = touching(s)) {
          failed.emplace(s.file, Sprintf("%s 의 자리(%d..%d)가 폴더 %d 에서 어느 파일도 덮지 않는 바이트(%d..%d)에 닿는다 "
                                         "— 크기나 위치가 망가졌다",
                                         m_.files[s.file].name, s.start, s.end, index_, g->first, g->second));
        }
        if (shared[k] && !failed.contains(s.file)) {
          failed.emplace(s.file, Sprintf("%s 의 자리(%d..%d)가 폴더 %d 에서 다른 파일과 겹치는데 어느 파일도 덮지 않는 "
                                         "바이트(%d..%d)가 있다 — 크기나 위치가 망가졌다",
                                         m_.files[s.file].name, s.start, s.end, index_, gaps_.front().first,
                                         gaps_.front().second));
        }
      }
      // An empty file in or beside a hole may be the file whose size was
      // lost.
      for (const fileSpan& s : empty_) {
        if (const gap* g = holding(s.start)) {
          failed.emplace(s.file, Sprintf("%s 는 빈 파일인데 폴더 %d 에서 어느 파일도 덮지 않는 바이트(%d..%d) 곁에 있다 "
                                         "— 크기가 망가졌다",
                                         m_.files[s.file].name, index_, g->first, g->second));
        }
      }
    }
    const folder& fo = m_.folders[index_];
    for (const fileSpan& s : spans_) {
      if (failed.contains(s.file)) continue;
      const bool start_ok = confirmed(s.start, s.start == 0 || fo.cutFront.has_value());
      const bool end_ok = confirmed(s.end, !output_ || s.end == *output_);
      if (start_ok && end_ok) continue;
      failed.emplace(s.file, Sprintf("%s 의 자리(%d..%d)가 폴더 %d 안의 다른 파일과 맞지 않는다 — 크기나 위치가 망가졌다",
                                     m_.files[s.file].name, s.start, s.end, index_));
    }
    return failed;
  }

  // The bytes no file covers; empty when the files cover the folder.
  const std::vector<std::pair<int64_t, int64_t>>& gaps() const { return gaps_; }

 private:
  using gap = std::pair<int64_t, int64_t>;

  // The gaps lie in order, apart from one another (each ends where a file
  // starts, the next begins past that file's end), so each question is one
  // binary search.
  // The first gap a file's span touches: one that ends where the span
  // starts (it comes first), else one that starts where the span ends.
  const gap* touching(const fileSpan& s) const {
    const auto by_end =
        std::lower_bound(gaps_.begin(), gaps_.end(), s.start, [](const gap& g, int64_t at) { return g.second < at; });
    if (by_end != gaps_.end() && by_end->second == s.start) return &*by_end;
    const auto by_start =
        std::lower_bound(gaps_.begin(), gaps_.end(), s.end, [](const gap& g, int64_t at) { return g.first < at; });
    if (by_start != gaps_.end() && by_start->first == s.end) return &*by_start;
    return nullptr;
  }
  // The gap that holds `at`, its ends included.
  const gap* holding(int64_t at) const {
    const auto g =
        std::lower_bound(gaps_.begin(), gaps_.end(), at, [](const gap& each, int64_t v) { return each.second < v; });
    return g != gaps_.end() && g->first <= at ? &*g : nullptr;
  }

  bool confirmed(int64_t at, bool folder_end) const {
    if (folder_end) return true;
    const auto [from, to] = std::equal_range(ends_.begin(), ends_.end(), at);
    if (to - from > 1) return true;
    return output_.has_value() && at > *output_;
  }

  const merged& m_;
  size_t index_;
  std::optional<int64_t> output_;
  std::vector<fileSpan> spans_;
  std::vector<fileSpan> empty_;
  std::vector<int64_t> ends_;  // where each file starts and ends, sorted
  std::vector<gap> gaps_;
};

}  // namespace

DamageReport::Damage layoutDamage(const chain& c, merged& m, const std::vector<Entry>& entries) {
  DamageRecord record;
  for (const partPtr& p : c.parts) {
    if (!p->damaged.empty()) record.Add(Sprintf("%s: %s", p->name, p->damaged));
  }
  int64_t headers = headerBudget(c.parts);
  std::vector<std::vector<size_t>> by_folder(m.folders.size());
  for (size_t i = 0; i < m.files.size(); ++i) {
    const file& f = m.files[i];
    if (f.folder >= 0) by_folder[static_cast<size_t>(f.folder)].push_back(i);
  }
  int64_t untrusted = 0;
  size_t first = 0;
  for (size_t fi = 0; fi < m.folders.size(); ++fi) {
    const folder& fo = m.folders[fi];
    if (!fo.recounted.empty()) record.Add(fo.recounted);
    if (by_folder[fi].empty()) continue;
    std::optional<int64_t> output;
    if (fo.output) {
      output = fo.output;
    } else if (!fo.cutBack) {
      const blockOutput out = walkOutput(fo, headers);
      if (out.complete) output = out.bytes;
    }
    folderCheck check(m, fi, output);
    for (size_t i : by_folder[fi]) check.add(i);
    for (auto& [i, why] : check.judge()) {
      if (untrusted++ == 0 || i < first) first = i;
      m.files[i].untrusted = std::move(why);
    }
    for (const auto& [from, to] : check.gaps()) {
      record.Add(Sprintf("폴더 %d 의 %d..%d 바이트를 어느 파일도 덮지 않는다", fi, from, to));
    }
  }
  if (untrusted > 0) {
    record.Add(
        Sprintf("파일 %d개의 자리가 폴더 안에서 앞뒤 파일과 맞지 않는다 (처음은 %q)", untrusted, entries[first].Path));
  }
  return {record.Err(), -1};
}

}  // namespace qv::archive::cab

#include "archive/format/zip/repeated_records.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/errors.h"

namespace qv::archive::zip {

namespace {

constexpr size_t kNoEarlier = SIZE_MAX;

// Where a member's local header lies, as its record says.
std::pair<uint32_t, int64_t> HeaderOf(const MemberInfo& m) { return {m.diskStart, m.hdrOffset}; }

// For each record that leads to the same local header as an earlier one,
// the first of them; kNoEarlier for the others. Empty when no two share one.
std::vector<size_t> EarlierSharers(const Listing& l, size_t n) {
  // Writers list members in the order they stored them: one pass settles
  // such a directory without sorting a copy of it.
  bool in_order = true;
  for (size_t i = 1; i < n && in_order; ++i) in_order = HeaderOf(l.members[i - 1]) < HeaderOf(l.members[i]);
  if (in_order) return {};
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&l](size_t a, size_t b) {
    const auto ha = HeaderOf(l.members[a]), hb = HeaderOf(l.members[b]);
    return ha != hb ? ha < hb : a < b;
  });
  std::vector<size_t> first(n, kNoEarlier);
  bool any = false;
  for (size_t k = 1; k < n; ++k) {
    const size_t prev = order[k - 1], i = order[k];
    if (HeaderOf(l.members[prev]) != HeaderOf(l.members[i])) continue;
    first[i] = first[prev] == kNoEarlier ? prev : first[prev];
    any = true;
  }
  if (!any) return {};
  return first;
}

}  // namespace

Result<Repeated> dropRepeatedRecords(const Context& ctx, io::ReaderAt& ra, const Layout& layout, int64_t records,
                                     Listing& l) {
  const size_t n = std::min(static_cast<size_t>(std::max<int64_t>(records, 0)), l.members.size());
  const std::vector<size_t> first = EarlierSharers(l, n);
  if (first.empty()) return Repeated{};

  // The directory is walked once more; the first record of each group is
  // held until the last record that may repeat it has been compared.
  std::unordered_map<size_t, size_t> left;  // first -> records still to compare with it
  for (size_t i = 0; i < n; ++i) {
    if (first[i] != kNoEarlier) ++left[first[i]];
  }
  std::unordered_map<size_t, std::string> held;
  std::vector<bool> repeated(n, false);
  int64_t bytes = 0;
  size_t index = 0;
  Result<WalkEnd> walked = walkRecords(
      ctx, ra, layout.cdStart, layout.cdStart + layout.cdSize, [&](int64_t, std::string_view record, const File&) {
        const size_t i = index++;
        if (i >= n) return Error();
        if (left.count(i) != 0) held.emplace(i, record);
        if (first[i] == kNoEarlier) return Error();
        const auto it = held.find(first[i]);
        repeated[i] = it != held.end() && it->second == record;
        if (repeated[i]) bytes += static_cast<int64_t>(record.size());
        if (--left[first[i]] == 0) held.erase(first[i]);
        return Error();
      });
  if (!walked) return walked.error();

  size_t dropped = 0;
  std::string name;  // of the first record repeated; nothing has moved when it is read
  for (size_t i = 0; i < l.entries.size(); ++i) {
    if (i < n && repeated[i]) {
      if (dropped == 0) name = l.entries[first[i]].RawBytes();
      ++dropped;
      continue;
    }
    if (dropped > 0) {
      l.entries[i - dropped] = std::move(l.entries[i]);
      l.members[i - dropped] = l.members[i];
    }
    l.entries[i - dropped].Ref = static_cast<int32_t>(i - dropped);
  }
  if (dropped == 0) return Repeated{};
  l.entries.resize(l.entries.size() - dropped);
  l.members.resize(l.members.size() - dropped);
  return Repeated{dropped, bytes,
                  Errorf("%w: 중앙 디렉터리에 항목 %q 의 레코드가 똑같이 되풀이된다 (되풀이된 레코드 %d개는 "
                         "한 번만 읽었다)",
                         ErrCorrupt, name, dropped)};
}

}  // namespace qv::archive::zip

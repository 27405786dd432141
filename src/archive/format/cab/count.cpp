#include "archive/format/cab/count.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "archive/binary.h"
#include "archive/format/cab/block_walk.h"
#include "base/format.h"

namespace qv::archive::cab {

namespace {

// Where the folder's files, together, stop covering its output from 0 on;
// none when they leave a hole before their furthest end, or hold no byte.
std::optional<int64_t> coveredTo(const merged& m, int folder_index) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const file& f : m.files) {
    if (f.folder != folder_index || f.size == 0) continue;
    const std::optional<int64_t> end = CheckedAdd(f.uoff, f.size);
    if (!end) return std::nullopt;
    spans.emplace_back(f.uoff, *end);
  }
  std::sort(spans.begin(), spans.end());
  int64_t reach = 0;
  for (const auto& [start, end] : spans) {
    if (start > reach) return std::nullopt;
    reach = std::max(reach, end);
  }
  if (reach == 0) return std::nullopt;
  return reach;
}

// The end of the range folder f's blocks may lie in: the next data start
// of another folder of its cabinet, else the end of the cabinet's data.
// None when another folder starts where f does: then neither range is its
// own.
std::optional<int64_t> rangeEnd(const part& p, int64_t start) {
  int64_t to = std::min(p.size, p.declared);
  int same = 0;
  for (const rawFolder& rf : p.folders) {
    if (rf.dataStart == start) ++same;
    if (rf.dataStart > start) to = std::min(to, rf.dataStart);
  }
  if (same != 1 || to <= start) return std::nullopt;
  return to;
}

}  // namespace

void recount(const chain& c, merged& m) {
  int64_t headers = headerBudget(c.parts);
  for (size_t fi = 0; fi < m.folders.size(); ++fi) {
    folder& fo = m.folders[fi];
    if (fo.segs.size() != 1 || fo.cutFront || fo.cutBack) continue;
    folderSeg& seg = fo.segs.front();
    const part& p = *seg.p;
    if (p.cut()) continue;
    const std::optional<int64_t> to = rangeEnd(p, seg.dataStart);
    if (!to) continue;
    // The headers alone first: a count they agree with costs no data read.
    // Either walk that settles the count has also summed the folder's
    // output, which the layout check would otherwise walk again for.
    if (const blockRun heads = walkRange(p, seg.dataStart, *to, false, headers); heads.blocks == seg.blocks) {
      fo.output = heads.bytes;
      continue;
    }
    const blockRun run = walkRange(p, seg.dataStart, *to, true, headers);
    if (run.blocks == seg.blocks) fo.output = run.bytes;
    if (run.blocks == seg.blocks || run.bytes == 0) continue;
    const std::optional<int64_t> covered = coveredTo(m, static_cast<int>(fi));
    if (!covered || *covered != run.bytes) continue;
    fo.recounted = Sprintf(
        "%s 의 폴더 %d 가 블록 %d개라고 적혀 있는데 검사값이 맞는 블록 %d개(%d..%d, 풀면 %d 바이트)가 그 자리에 있고 "
        "파일들이 그만큼을 덮는다 — 적힌 블록 수가 망가져서 그 블록들로 읽는다",
        p.name, fi, seg.blocks, run.blocks, seg.dataStart, run.end, run.bytes);
    seg.blocks = run.blocks;
    fo.output = run.bytes;
  }
}

}  // namespace qv::archive::cab

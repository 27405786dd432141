#include "archive/format/cab/cut.h"

#include <algorithm>
#include <optional>

#include "archive/binary.h"
#include "archive/damage.h"
#include "archive/format/cab/block_walk.h"
#include "archive/errors.h"
#include "base/format.h"

namespace qv::archive::cab {

namespace {

// The output bytes at the start of f whose data blocks lie wholly inside
// their cabinets; none when f has no segment in a cabinet cut short.
std::optional<int64_t> heldBytes(const folder& f, int64_t& headers) {
  if (std::none_of(f.segs.begin(), f.segs.end(), [](const folderSeg& sg) { return sg.p->cut(); })) {
    return std::nullopt;
  }
  return walkOutput(f, headers).bytes;
}

}  // namespace

DamageReport::Damage cutDamage(const chain& c, const merged& m, const std::vector<Entry>& entries) {
  if (std::none_of(c.parts.begin(), c.parts.end(), [](const partPtr& p) { return p->cut(); })) return {};
  int64_t headers = headerBudget(c.parts);
  std::vector<std::optional<int64_t>> held;
  held.reserve(m.folders.size());
  for (const folder& f : m.folders) held.push_back(heldBytes(f, headers));

  int64_t lost = 0;
  int64_t first = -1;
  for (size_t i = 0; i < m.files.size(); ++i) {
    const file& f = m.files[i];
    if (f.folder < 0) continue;
    const std::optional<int64_t>& h = held[static_cast<size_t>(f.folder)];
    if (!h || CheckedAdd(f.uoff, f.size).value_or(INT64_MAX) <= *h) continue;
    ++lost;
    if (first < 0) {
      first = static_cast<int64_t>(i);
      continue;
    }
    const file& was = m.files[static_cast<size_t>(first)];
    if (f.folder < was.folder || (f.folder == was.folder && f.uoff < was.uoff)) first = static_cast<int64_t>(i);
  }
  // Each cabinet cut short is a place; the files lost past any cut are told
  // with the first.
  DamageRecord record;
  for (const partPtr& p : c.parts) {
    if (!p->cut()) continue;
    std::string text = Sprintf("%s 가 잘렸다 — 헤더가 %d 바이트라는데 파일은 %d 바이트다", p->name, p->declared, p->size);
    if (record.Empty() && lost > 0) {
      text += Sprintf(": 파일 %d개의 자료가 잘린 곳 너머에 있다 (처음은 %q)", lost,
                      entries[static_cast<size_t>(first)].Path);
    }
    record.Add(std::move(text));
  }
  return {record.Err(), first};
}

}  // namespace qv::archive::cab

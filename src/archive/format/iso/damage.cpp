/*
 * Builds an ISO image's damage report from three sources: a recorded volume longer than the image,
 * files with data extents past the image's end, and folders the tree walk skipped.
 */
#include "archive/format/iso/damage.h"

#include <string>
#include <vector>

#include "archive/binary.h"
#include "archive/damage.h"
#include "archive/errors.h"
#include "base/format.h"

namespace qv::archive::iso::detail {

// Length-zero extents are never chosen. When none qualifies, the first extent is returned, so f
// must have at least one.
const Extent& firstOutside(const FileInfo& f, int64_t size) {
  for (const Extent& e : f.extents) {
    if (e.length > 0 && !InRange(e.off, e.length, size)) return e;
  }
  return f.extents.front();
}

DamageReport::Damage imageDamage(const Tree& t, int64_t size, int64_t volume_bytes) {
  DamageRecord record;
  if (volume_bytes > size) {
    record.Add(Sprintf("이미지가 %d 바이트인데 볼륨은 %d 바이트라고 한다 — 뒤가 잘렸다", size, volume_bytes));
  }
  int64_t cut = -1;
  int64_t outside = 0;
  // Counts the outside files and keeps the one whose first outside extent starts earliest; a tie
  // keeps the lower index.
  for (size_t i = 0; i < t.files.size(); ++i) {
    if (!t.files[i].outside) continue;
    ++outside;
    if (cut < 0 || firstOutside(t.files[i], size).off < firstOutside(t.files[static_cast<size_t>(cut)], size).off) {
      cut = static_cast<int64_t>(i);
    }
  }
  if (cut >= 0) {
    const Extent& e = firstOutside(t.files[static_cast<size_t>(cut)], size);
    std::string name;
    // The name comes from the last non-directory entry for that file, and stays empty when there
    // is none.
    for (const Entry& en : t.entries) {
      if (en.Ref == cut && !en.IsDir) name = en.Path;
    }
    record.Add(Sprintf("파일 %d개의 자료 구간이 이미지 밖이다 — 처음은 %q (%d..%d, 크기 %d)", outside, name, e.off,
                            e.off + e.length, size));
  }
  for (const std::string& s : t.skipped.shown) record.Add(s);
  record.AddUntold(t.skipped.count - static_cast<int64_t>(t.skipped.shown.size()));
  if (record.Empty()) return {};
  // Ref is the cut file only when no folder was skipped.
  return {record.Err(), t.skipped.count > 0 ? -1 : cut};
}

}  // namespace qv::archive::iso::detail

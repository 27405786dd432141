#include "archive/format/cab/layout.h"

#include <map>
#include <optional>
#include <string>

#include "archive/binary.h"
#include "archive/errors.h"
#include "base/format.h"

namespace qv::archive::cab {

namespace {

// The bytes the folder's blocks say they give; none when a block header
// cannot be read (past a cut, past the file) or `headers`, which bounds the
// headers read for the whole set, runs out: folders made to share their
// blocks cannot make this walk long.
std::optional<int64_t> folderOutput(const folder& f, int64_t& headers) {
  int64_t total = 0;
  for (const folderSeg& sg : f.segs) {
    const part& p = *sg.p;
    if (p.cut()) return std::nullopt;
    const int64_t header_len = kBlockHeaderSize + p.dataReserve;
    int64_t off = sg.dataStart;
    for (int i = 0; i < sg.blocks; ++i) {
      if (headers-- <= 0 || !InRange(off, header_len, p.size)) return std::nullopt;
      Result<std::string> h = p.readAt(off, kBlockHeaderSize);
      if (!h) return std::nullopt;
      total += LE16(h->data() + 6);
      off += header_len + LE16(h->data() + 4);
    }
  }
  return total;
}

}  // namespace

DamageReport::Damage layoutDamage(const chain& c, merged& m, const std::vector<Entry>& entries) {
  std::string text;
  for (const partPtr& p : c.parts) {
    if (!p->damaged.empty()) {
      text = Sprintf("%s: %s", p->name, p->damaged);
      break;
    }
  }
  int64_t headers = 0;
  for (const partPtr& p : c.parts) headers = CheckedAdd(headers, p->size / kBlockHeaderSize + 1).value_or(INT64_MAX);

  // Files of a folder follow one another in its output from its start to
  // its end, so each end of a file is also where another file starts or
  // ends, or where the folder starts or ends: that is what confirms it. A
  // damaged size or offset moves an end to where nothing else is, and the
  // file is failed, as is the one whose end it no longer confirms. Files
  // listed over the same bytes or inside another file's bytes still meet
  // this. An end past the folder's output is left to the folder stream,
  // which fails the file when it gets there; empty files read nothing.
  int64_t untrusted = 0;
  std::string first;
  std::vector<std::vector<size_t>> by_folder(m.folders.size());
  for (size_t i = 0; i < m.files.size(); ++i) {
    const file& f = m.files[i];
    if (f.folder >= 0 && f.size > 0) by_folder[static_cast<size_t>(f.folder)].push_back(i);
  }
  for (size_t fi = 0; fi < m.folders.size(); ++fi) {
    const std::vector<size_t>& files = by_folder[fi];
    if (files.empty()) continue;
    const folder& fo = m.folders[fi];
    const std::optional<int64_t> output = fo.cutBack ? std::nullopt : folderOutput(fo, headers);
    const auto end_of = [&](size_t i) { return CheckedAdd(m.files[i].uoff, m.files[i].size).value_or(INT64_MAX); };
    // How many files start or end at each offset.
    std::map<int64_t, int> ends;
    for (size_t i : files) {
      ++ends[m.files[i].uoff];
      ++ends[end_of(i)];
    }
    const auto confirmed = [&](int64_t at, bool folder_end) {
      if (folder_end || ends[at] > 1) return true;
      return output.has_value() && at > *output;
    };
    for (size_t i : files) {
      const file& f = m.files[i];
      const int64_t end = end_of(i);
      const bool start_ok = confirmed(f.uoff, f.uoff == 0 || fo.cutFront.has_value());
      const bool end_ok = confirmed(end, !output || end == *output);
      if (start_ok && end_ok) continue;
      m.files[i].untrusted = Sprintf("%s 의 자리(%d..%d)가 폴더 %d 안의 다른 파일과 맞지 않는다 — 크기나 위치가 망가졌다",
                                     f.name, f.uoff, end, fi);
      if (untrusted++ == 0) first = entries[i].Path;
    }
  }
  if (untrusted > 0) {
    if (!text.empty()) text += "; ";
    text += Sprintf("파일 %d개의 자리가 폴더 안에서 앞뒤 파일과 맞지 않는다 (처음은 %q)", untrusted, first);
  }
  if (text.empty()) return {};
  return {Errorf("%w: %s", ErrCorrupt, text), -1};
}

}  // namespace qv::archive::cab

/*
 * Joins the cabinets of a chain into one list of folders and files, then prepares names, entries
 * and open errors for them. merge walks the cabinets in order and appends a cabinet's first folder
 * to the last merged folder when both sides mark a crossing; rec records where each cabinet-local
 * folder went. The file pass uses rec to map each file to its merged folder, drops repeated
 * listings of crossing files, and marks files whose folder lost its start or end. decodeNames
 * picks one encoding for non-UTF-8 names, buildEntries turns the files into Entry values whose Ref
 * is the file's index, and openError says why a file cannot be opened.
 */
#include <algorithm>

#include "archive/dos_attrs.h"
#include "archive/errors.h"
#include "archive/format/cab/reader.h"
#include "base/format.h"
#include "base/shared_string.h"
#include "base/utf.h"
#include "textenc/textenc.h"

namespace qv::archive::cab {

namespace {

// At most this many names without the UTF-8 attribute are given to the encoding detector.
constexpr size_t kNameSample = 512;

// A file entry's folder field doubles as a continuation code: fromPrev holds for FromPrev and
// Both, toNext for ToNext and Both.
bool fromPrev(uint16_t cont) { return cont == kContFromPrev || cont == kContBoth; }
bool toNext(uint16_t cont) { return cont == kContToNext || cont == kContBoth; }

}  // namespace

Result<merged> merge(chain& c) {
  merged m;
  // rec[cabinet][folder of that cabinet] = merged folder index.
  std::vector<std::vector<size_t>> rec(c.parts.size());
  for (size_t ci = 0; ci < c.parts.size(); ++ci) {
    const part& p = *c.parts[ci];
    rec[ci].resize(p.folders.size());
    for (size_t fi = 0; fi < p.folders.size(); ++fi) {
      const rawFolder& rf = p.folders[fi];
      const folderSeg seg{&p, rf.dataStart, rf.blocks};
      // Only a cabinet's first folder can continue, and only when this cabinet lists a file coming
      // from before and the previous one lists a file going on.
      const bool continues = fi == 0 && ci > 0 && p.hasFromPrev && c.parts[ci - 1]->hasToNext && !m.folders.empty();
      if (continues) {
        folder& last = m.folders.back();
        // A folder without data blocks says nothing about its method: some
        // writers end a cabinet with an empty stored placeholder for the
        // folder that really starts in the next one.
        const bool last_empty = std::all_of(last.segs.begin(), last.segs.end(),
                                           [](const folderSeg& sg) { return sg.blocks == 0; });
        const bool same_codec = last.codec == rf.codec || last_empty || rf.blocks == 0;
        // The last merged folder must end in the cabinet just before this one, so a folder never
        // skips a cabinet; when it was an empty placeholder it takes the real folder's codec.
        if (same_codec && last.segs.back().p == c.parts[ci - 1].get()) {
          if (last_empty) last.codec = rf.codec;
          last.segs.push_back(seg);
          rec[ci][fi] = m.folders.size() - 1;
          continue;
        }
      }
      folder f;
      f.codec = rf.codec;
      f.segs.push_back(seg);
      // A folder that claims to continue but cannot join the one before has
      // lost its beginning.
      if (continues) f.cutFront = c.parts[ci - 1]->name;
      rec[ci][fi] = m.folders.size();
      m.folders.push_back(std::move(f));
    }
  }
  if (m.folders.empty()) return Errorf("%w: 폴더가 하나도 없다", ErrCorrupt);
  // A chain whose first cabinet has files coming from before, or whose last has files going on,
  // lost a cabinet at that end; the missing name is kept for the error.
  if (c.headMissing && c.parts.front()->hasFromPrev) m.folders.front().cutFront = *c.headMissing;
  if (c.tailMissing && c.parts.back()->hasToNext) m.folders.back().cutBack = *c.tailMissing;

  std::vector<int> readable(m.folders.size(), 0);
  size_t listed = 0;
  for (const partPtr& p : c.parts) listed += p->files.size();
  m.files.reserve(listed);
  for (size_t ci = 0; ci < c.parts.size(); ++ci) {
    part& p = *c.parts[ci];
    const size_t n_folders = p.folders.size();
    for (size_t i = 0; i < p.files.size(); ++i) {
      rawFile& rf = p.files[i];
      // Plain indexes stand as they are; FromPrev files lie in the cabinet's first folder, and
      // ToNext or Both files in its last, so Both with three folders gives 2.
      size_t local = rf.cont;
      if (rf.cont == kContFromPrev) {
        local = 0;
      } else if (toNext(rf.cont)) {
        local = n_folders - 1;
      }
      if (local >= n_folders) {
        return Errorf("%w: %s 의 파일 %d 가 없는 폴더 %d 를 가리킨다", ErrCorrupt, p.name, i, local);
      }
      const size_t mi = rec[ci][local];
      const folder& mf = m.folders[mi];
      // The cabinet where the folder starts has listed this file already.
      if (fromPrev(rf.cont) && mf.segs.front().p != &p) continue;
      file f;
      f.rawName = std::move(rf.rawName);
      f.size = rf.size;
      f.uoff = rf.uoff;
      f.cont = rf.cont;
      f.attrs = rf.attrs;
      f.modTime = rf.modTime;
      f.unreadable = std::move(rf.unreadable);
      // A folder that lost its start makes every file in it missing; a folder cut at its end loses
      // only the files that run into the next cabinet, and its earlier files stay readable.
      if (mf.cutFront) {
        f.missing = *mf.cutFront;
      } else if (toNext(rf.cont) && mf.cutBack) {
        f.missing = *mf.cutBack;
      } else {
        f.folder = static_cast<int>(mi);
        ++readable[mi];
      }
      m.files.push_back(std::move(f));
    }
  }
  if (m.files.empty()) return Errorf("%w: 항목이 하나도 없다", ErrCorrupt);
  // solid holds when some merged folder serves at least two readable files; files marked missing
  // do not count.
  m.solid = std::any_of(readable.begin(), readable.end(), [](int n) { return n >= 2; });
  // codecs ends as the sorted distinct names, so store, lzx:21, lzx:21 become lzx:21, store.
  for (const folder& f : m.folders) m.codecs.push_back(f.codec.codecName());
  std::sort(m.codecs.begin(), m.codecs.end());
  m.codecs.erase(std::unique(m.codecs.begin(), m.codecs.end()), m.codecs.end());
  return m;
}

std::string decodeNames(const std::vector<file>& files, const std::string& forced) {
  if (!forced.empty()) return forced;
  std::vector<std::string> sample;
  for (const file& f : files) {
    if ((f.attrs & kAttrUTF8) != 0) continue;
    sample.push_back(f.rawName);
    if (sample.size() == kNameSample) break;
  }
  // With no files, or every name flagged UTF-8, nothing is left to detect.
  if (sample.empty()) return "utf-8";
  textenc::Hint hint;
  hint.PreferredLocale = textenc::LocaleEncoding();
  return textenc::DetectMany(sample, hint).Encoding;
}

std::vector<Entry> buildEntries(std::vector<file>& files, const std::vector<folder>& folders,
                                const std::string& name_enc) {
  std::vector<Entry> out;
  out.reserve(files.size());
  SharedStringPool texts;
  std::vector<SharedString> codecs;
  codecs.reserve(folders.size());
  for (const folder& fo : folders) codecs.push_back(texts.Get(fo.codec.codecName()));
  const SharedString continued = texts.Get("continued");
  const SharedString utf8 = texts.Get("utf-8");
  const SharedString detected = texts.Get(name_enc);
  for (size_t i = 0; i < files.size(); ++i) {
    file& f = files[i];
    const bool isUtf8 = (f.attrs & kAttrUTF8) != 0;
    f.nameEnc = isUtf8 ? std::string("utf-8") : name_enc;
    // Most names are plain ASCII, which UTF-8 holds as it is.
    if (f.nameEnc == "utf-8" && utf::IsAscii(f.rawName)) {
      f.name = f.rawName;
    } else {
      qv::Result<std::string> text = textenc::Decode(f.rawName, f.nameEnc);
      // A name that fails to decode becomes empty; the raw bytes still go to SetName.
      f.name = text ? std::move(*text) : std::string();
    }
    Entry e;
    e.CompSize = -1;
    std::string path = f.name;
    // Backslash separators become slashes, so dir\a.txt is listed as dir/a.txt.
    std::replace(path.begin(), path.end(), '\\', '/');
    e.SetName(f.rawName, std::move(path));
    e.Size = f.size;
    e.ModTime = f.modTime;
    e.NameEnc = isUtf8 ? utf8 : detected;
    // At most kMaxChainSteps cabinets of at most 65,535 files each.
    static_assert(int64_t{kMaxChainSteps} * 65535 <= kMaxRef);
    e.Ref = static_cast<int32_t>(i);
    e.Mode = DosMode(f.attrs, 0644);
    e.Attrs = DosAttrs(f.attrs);
    // Files with no readable folder show the shared text continued instead of a codec name.
    e.Codec = f.folder < 0 ? continued : codecs[static_cast<size_t>(f.folder)];
    out.push_back(std::move(e));
  }
  return out;
}

Error openError(const file& f, const std::vector<folder>& folders) {
  if (f.folder < 0) {
    // The missing cabinet is named in the message only when its name passes safePartName.
    if (safePartName(f.missing)) {
      return Errorf(
          "%w: %s 는 조각 경계를 넘는 항목인데 이어지는 조각(%s)을 열지 못했다 — 묶음의 조각을 모두 같은 폴더에 두고 다시 "
          "연다",
          ErrMissingVolume, f.name, f.missing);
    }
    return Errorf(
        "%w: %s 는 조각 경계를 넘는 항목인데 이어지는 조각을 찾지 못했다 — 묶음의 조각을 모두 같은 폴더에 두고 다시 연다",
        ErrMissingVolume, f.name);
  }
  const codecInfo& c = folders[static_cast<size_t>(f.folder)].codec;
  if (c.comp == kMethodQuantum) {
    return Errorf("%w: %s 는 Quantum 으로 담겨 있다 — 아직 풀지 못한다. 지금 풀려면 expand.exe 나 7-Zip 을 쓴다",
                  ErrNotSupported, f.name);
  }
  // The message follows supported(), which refuses LZX only for window bits outside 15 to 21.
  if (c.comp == kMethodLZX) {
    return Errorf(
        "%w: %s 는 LZX 로 담겨 있는데 창이 %d비트다 — 규격이 정한 15~21 밖이라 풀지 못한다. 지금 풀려면 expand.exe 나 "
        "7-Zip 을 쓴다",
        ErrNotSupported, f.name, c.lzxWindow);
  }
  return Errorf("%w: %s 의 압축 방식(%#x)을 모른다", ErrNotSupported, f.name, c.rawType);
}

}  // namespace qv::archive::cab

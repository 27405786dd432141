#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/dos_attrs.h"
#include "archive/errors.h"
#include "archive/format/zip/entries.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/utf.h"
#include "textenc/textenc.h"

namespace qv::archive::zip {

namespace {

bool UnixMade(const File& f) { return (f.versionMadeBy >> 8) == kHostUnix; }

// The kind and permission bits of a Unix-made record; set-id and sticky
// bits are dropped.
FileMode unixMode(const File& f) {
  const uint32_t m = f.externalAttrs >> 16;
  FileMode out = m & mode::kPerm;
  if ((m & 0xF000) == 0x4000) out |= mode::kDir;
  if ((m & 0xF000) == 0xA000) out |= mode::kSymlink;
  return out;
}

FileMode modeOf(const File& f) {
  if (UnixMade(f)) {
    if (const FileMode m = unixMode(f); m != 0) return m;
  }
  return DosMode(f.externalAttrs, 0644);
}

Attrs attrsOf(const File& f) {
  Attrs a = DosAttrs(f.externalAttrs);
  a.UnixMode = UnixMade(f) ? unixMode(f) : 0;
  a.CreatedAt = f.ex.createTime;
  a.AccessedAt = f.ex.accessTime;
  return a;
}

// Decoding only fails for an unknown identifier, which opening refuses
// beforehand; the raw bytes as UTF-8 are the fallback all the same.
std::string DecodeOr(std::string_view raw, const std::string& enc) {
  if (qv::Result<std::string> text = textenc::Decode(raw, enc)) return std::move(*text);
  qv::Result<std::string> utf8 = textenc::Decode(raw, "utf-8");
  return utf8 ? std::move(*utf8) : std::string(raw);
}

}  // namespace

std::string codecLabel(const File& f) {
  if (f.ex.hasAES) return Sprintf("aes%d+%s", f.ex.aes.Bits(), methodName(f.ex.aes.actualMethod));
  if (f.Encrypted()) return "zipcrypto+" + methodName(f.method);
  return methodName(f.method);
}

void EntryBuilder::Fill(const File& f, int32_t index, Entry& e) {
  if (f.ex.hasUnicodePath) {
    e.SetName(f.rawName, std::string(f.ex.unicodePath));
  } else {
    e.SetName(f.rawName, std::string(f.rawName));
  }
  e.Size = f.size;
  e.CompSize = f.compSize;
  e.CRC32 = f.crc32;
  e.HasCRC = MemberInfo::Of(f).ChecksCRC();
  e.Encrypted = (f.flags & (kFlagEncrypted | kFlagStrong)) != 0;
  e.Mode = modeOf(f);
  e.ModTime = f.ModTime();
  const LabelKey key{f.method, f.Encrypted(), f.ex.hasAES, f.ex.aes.strength, f.ex.aes.actualMethod};
  if (label_ == nullptr || !(key == key_)) {
    label_ = &labels_.Get(codecLabel(f));
    key_ = key;
  }
  e.Codec = *label_;
  if (!f.comment.empty()) e.Comment = f.comment;
  e.IsDir = (f.externalAttrs & vfs::kAttrDirectory) != 0;
  e.Attrs = attrsOf(f);
  e.Ref = index;
}

std::optional<int64_t> impossibleSize(const Entry& e, const MemberInfo& m) {
  if (e.IsDir) return std::nullopt;  // never read: a folder's data is empty
  const std::optional<int64_t> most = mostDecoded(m.codecMethod, e.CompSize);
  if (!most || e.Size <= *most) return std::nullopt;
  return most;
}

Error impossibleSizeError(const Entry& e, const MemberInfo& m, int64_t most) {
  return Errorf("%w: 항목 %q 의 크기가 %d 바이트라는데 %s 로 저장된 %d 바이트에서는 많아야 %d 바이트가 나온다",
                ErrCorrupt, e.Path, e.Size, methodName(m.codecMethod), e.CompSize, most);
}

DamageReport::Damage impossibleSizes(const std::vector<Entry>& entries, const std::vector<MemberInfo>& members) {
  DamageReport::Damage first;
  int64_t more = 0;
  for (size_t i = 0; i < entries.size() && i < members.size(); ++i) {
    const std::optional<int64_t> most = impossibleSize(entries[i], members[i]);
    if (!most) continue;
    if (first.Err) {
      ++more;
      continue;
    }
    first = {impossibleSizeError(entries[i], members[i], *most), entries[i].Ref};
  }
  if (more > 0) first.Err = Errorf("%w (그런 항목이 %d개 더 있다)", first.Err, more);
  return first;
}

namespace {

// The name an entry's stored bytes decode to, or nullopt when that is the
// text the entry already holds as its Path. A listing keeps one name per
// member: the entry's own string is sized to the name, where a decoder's
// result carries the spare room its growth left.
std::optional<std::string> DecodedName(const Entry& e, const MemberInfo& m, const SharedString& enc) {
  if (m.unicodeName) return std::nullopt;
  const std::string_view raw = e.RawBytes();
  const bool as_is = enc.str() == "utf-8" && utf::Valid(raw);
  if (as_is && raw == e.Path) return std::nullopt;
  std::string path = as_is ? std::string(raw) : DecodeOr(raw, enc);
  if (path == e.Path) return std::nullopt;
  if (path.capacity() - path.size() >= 8) path.shrink_to_fit();
  return path;
}

}  // namespace

void nameEntries(std::vector<Entry>& entries, const std::vector<MemberInfo>& members, const std::string& name_enc,
                 std::string_view nameless) {
  const SharedString utf8("utf-8");
  const SharedString other = name_enc == utf8 ? utf8 : SharedString(name_enc);
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    const MemberInfo& m = members[i];
    const bool marked = m.unicodeName || (m.flags & kFlagUTF8) != 0;
    const SharedString& enc = marked ? utf8 : other;
    std::optional<std::string> decoded = DecodedName(e, m, enc);
    const std::string_view path = decoded ? std::string_view(*decoded) : std::string_view(e.Path);
    if (decoded || path.find('\\') != std::string_view::npos || (!path.empty() && path.back() == '/')) {
      std::string fixed = decoded ? std::move(*decoded) : e.Path;
      std::replace(fixed.begin(), fixed.end(), '\\', '/');
      if (!fixed.empty() && fixed.back() == '/') {
        fixed.pop_back();
        e.IsDir = true;
      }
      e.SetPath(std::move(fixed));
    }
    // A writer reading its input from a pipe may store no name at all.
    if (e.Path.empty() && e.RawBytes().empty() && !e.IsDir) e.SetPath(std::string(nameless));
    e.NameEnc = enc;
  }
}

}  // namespace qv::archive::zip

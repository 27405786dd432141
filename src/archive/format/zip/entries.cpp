#include <algorithm>
#include <string>
#include <vector>

#include "archive/format/zip/entries.h"
#include "base/format.h"
#include "base/memory.h"
#include "textenc/textenc.h"

namespace qv::archive::zip {

namespace {

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosHidden = 0x02;
constexpr uint32_t kDosSystem = 0x04;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosArchive = 0x20;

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
  return (f.externalAttrs & kDosReadOnly) != 0 ? 0444 : 0644;
}

Attrs attrsOf(const File& f) {
  Attrs a;
  a.ReadOnly = (f.externalAttrs & kDosReadOnly) != 0;
  a.Hidden = (f.externalAttrs & kDosHidden) != 0;
  a.System = (f.externalAttrs & kDosSystem) != 0;
  a.Archive = (f.externalAttrs & kDosArchive) != 0;
  a.UnixMode = UnixMade(f) ? unixMode(f) : 0;
  a.CreatedAt = f.ex.createTime;
  a.AccessedAt = f.ex.accessTime;
  return a;
}

// Decoding only fails for an unknown identifier, which opening refuses
// beforehand; the raw bytes as UTF-8 are the fallback all the same.
std::string DecodeOr(const std::string& raw, const std::string& enc) {
  if (qv::Result<std::string> text = textenc::Decode(raw, enc)) return std::move(*text);
  qv::Result<std::string> utf8 = textenc::Decode(raw, "utf-8");
  return utf8 ? std::move(*utf8) : raw;
}

// Whether two records get the same codec label.
bool sameLabel(const File& a, const File& b) {
  return a.method == b.method && a.Encrypted() == b.Encrypted() && a.ex.hasAES == b.ex.hasAES &&
         (!a.ex.hasAES || (a.ex.aes.strength == b.ex.aes.strength && a.ex.aes.actualMethod == b.ex.aes.actualMethod));
}

}  // namespace

std::string codecLabel(const File& f) {
  if (f.ex.hasAES) return Sprintf("aes%d+%s", f.ex.aes.Bits(), methodName(f.ex.aes.actualMethod));
  if (f.Encrypted()) return "zipcrypto+" + methodName(f.method);
  return methodName(f.method);
}

std::vector<Entry> buildEntries(std::vector<File>& files, const std::string& nameEnc) {
  std::vector<Entry> out;
  out.reserve(files.size());
  AdviseLargePages(out.data(), out.capacity() * sizeof(Entry));
  // Archives use one or two methods: the label is made once per kind.
  const File* labelOf = nullptr;
  std::string label;
  for (size_t i = 0; i < files.size(); ++i) {
    File& f = files[i];
    Entry& e = out.emplace_back();
    const bool utf8 = (f.flags & kFlagUTF8) != 0;
    std::string name =
        f.ex.hasUnicodePath ? std::move(f.ex.unicodePath) : DecodeOr(f.rawName, utf8 ? "utf-8" : nameEnc);
    std::replace(name.begin(), name.end(), '\\', '/');
    const bool slash = !name.empty() && name.back() == '/';
    if (slash) name.pop_back();
    e.Path = std::move(name);
    e.Size = f.size;
    e.CompSize = f.compSize;
    e.CRC32 = f.crc32;
    e.HasCRC = f.ChecksCRC();
    e.Encrypted = (f.flags & (kFlagEncrypted | kFlagStrong)) != 0;
    e.Mode = modeOf(f);
    e.ModTime = f.ModTime();
    if (labelOf == nullptr || !sameLabel(*labelOf, f)) {
      label = codecLabel(f);
      labelOf = &f;
    }
    e.Codec = label;
    e.Comment = std::move(f.comment);
    e.RawName = std::move(f.rawName);
    e.NameEnc = f.ex.hasUnicodePath || utf8 ? "utf-8" : nameEnc;
    e.IsDir = slash || (f.externalAttrs & kDosDirectory) != 0;
    e.Attrs = attrsOf(f);
    e.Ref = static_cast<int64_t>(i);
    f.comment = std::string();
    f.rawName = std::string();
    f.ex.unicodePath = std::string();
  }
  return out;
}

}  // namespace qv::archive::zip

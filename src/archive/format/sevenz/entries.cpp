#include "archive/format/sevenz/entries.h"

#include <string>

#include "archive/dos_attrs.h"
#include "archive/nameless_member.h"

namespace qv::archive::sevenz {

namespace {

constexpr uint32_t kAttrUnixExtension = 0x8000;

Time TimeOf(const std::optional<uint64_t>& ticks) { return ticks ? FromFileTime(*ticks) : Time(); }

}  // namespace

Holds HoldsOf(const Member& m) {
  if (m.has_stream) return Holds::kData;
  return m.is_dir ? Holds::kFolder : Holds::kEmptyFile;
}

FileMode ModeOf(std::optional<uint32_t> attrib, Holds holds) {
  const uint32_t a = attrib.value_or(0);
  if (a < (uint32_t{1} << 28)) {
    const bool folder = holds == Holds::kFolder || (holds == Holds::kEmptyFile && (a & vfs::kAttrDirectory) != 0);
    return DosMode(a, folder ? (mode::kDir | 0777) : 0666);
  }
  const uint32_t unix_mode = a >> 16;
  FileMode m = unix_mode & 0777;
  switch (unix_mode & 0xF000) {
    case 0x4000: m |= mode::kDir; break;
    case 0xA000: m |= mode::kSymlink; break;
    case 0xC000: m |= mode::kSocket; break;
    case 0x1000: m |= mode::kNamedPipe; break;
    case 0x2000: m |= mode::kDevice | mode::kCharDevice; break;
    case 0x6000: m |= mode::kDevice; break;
    default: break;
  }
  if ((unix_mode & 0x800) != 0) m |= mode::kSetuid;
  if ((unix_mode & 0x400) != 0) m |= mode::kSetgid;
  if ((unix_mode & 0x200) != 0) m |= mode::kSticky;
  switch (holds) {
    case Holds::kFolder:
      // A member without data that is not an empty file is a folder,
      // whatever its attributes claim.
      if ((m & mode::kDir) == 0) m = (m & ~mode::kType) | mode::kDir;
      break;
    case Holds::kData:
      // Data is a file's: a writer reading from a pipe or a device records
      // that source's type beside what it read from it.
      if ((m & mode::kType) != mode::kSymlink) m &= ~mode::kType;
      break;
    case Holds::kEmptyFile: break;
  }
  return m;
}

Entry EntryOf(const Member& m, int32_t ref, std::string_view nameless) {
  static const SharedString kUtf8("utf-8");
  Entry e;
  e.Path = m.name;
  if (!e.Path.empty() && e.Path.back() == '/') e.Path.pop_back();
  // A writer reading its input from a pipe may store no name at all.
  if (e.Path.empty()) e.Path = std::string(nameless);
  e.Mode = ModeOf(m.attrib, HoldsOf(m));
  e.IsDir = (e.Mode & mode::kDir) != 0;
  e.Size = e.IsDir ? 0 : static_cast<int64_t>(m.size);
  e.CompSize = -1;
  e.NameEnc = kUtf8;
  e.ModTime = TimeOf(m.mtime);
  e.CRC32 = m.crc.value_or(0);
  e.HasCRC = e.CRC32 != 0;
  e.Encrypted = m.encrypted;
  if ((e.Mode & mode::kSymlink) != 0) e.LinkTarget = std::string(kLinkTargetInData);
  const uint32_t a = m.attrib.value_or(0);
  e.Attrs = DosAttrs(a);
  e.Attrs.UnixMode = (a & kAttrUnixExtension) != 0 ? e.Mode : 0;
  e.Attrs.CreatedAt = TimeOf(m.ctime);
  e.Attrs.AccessedAt = TimeOf(m.atime);
  e.Ref = ref;
  return e;
}

bool LooksLikeSplitPart(std::string_view name) { return IsNumberedPiece(name, ".7z"); }

}  // namespace qv::archive::sevenz

#include "vfs/win_rules.h"

#include <limits>

#include "base/time.h"
#include "base/utf.h"
#include "vfs/path.h"

namespace qv::vfs::win {

namespace {

constexpr uint32_t kNameSurrogateBit = 0x20000000;

Time TimeOf(uint64_t ticks) { return ticks == 0 ? Time() : FromFileTime(ticks); }

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ED A0..BF 80..BF: the 3-byte form of one surrogate unit.
bool SurrogateAt(std::string_view s, char16_t& unit) {
  if (s.size() < 3) return false;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return false;
  unit = static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
  return true;
}

}  // namespace

bool isLinkTag(uint32_t tag) { return (tag & kNameSurrogateBit) != 0; }

FileInfo infoFromRaw(const RawInfo& raw) {
  FileInfo info;
  const uint32_t attrs = raw.Attributes;
  if ((attrs & kAttributeReparsePoint) && isLinkTag(raw.ReparseTag)) {
    info.Kind = FileKind::kSymlink;
  } else if (attrs & kAttributeDirectory) {
    info.Kind = FileKind::kDir;
  } else if (attrs & kAttributeDevice) {
    info.Kind = FileKind::kOther;
  } else {
    info.Kind = FileKind::kRegular;
  }
  info.Size = raw.Size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                  ? std::numeric_limits<int64_t>::max()
                  : static_cast<int64_t>(raw.Size);
  info.ModTime = TimeOf(raw.LastWriteTime);
  info.CreateTime = TimeOf(raw.CreationTime);
  info.AccessTime = TimeOf(raw.LastAccessTime);
  info.HasWinData = true;
  info.WinAttributes = attrs;
  // No Unix permission bits: the read-only flag travels in WinAttributes,
  // and bits made up from it (0666) would reach a TAR header as if they
  // were a Unix file's, folders without their search bit.
  info.Perm = 0;
  if (raw.HasId) info.Id = {raw.VolumeSerial, raw.FileIndex, true};
  return info;
}

namespace {

size_t LimitOf(PathUse use) { return use == PathUse::kFolder ? kFolderLimit : kFileLimit; }

bool IsDevicePath(std::string_view p) { return p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\"); }

}  // namespace

bool needsAbsolute(std::string_view p, PathUse use) {
  return p.size() >= LimitOf(use) && !IsDevicePath(p) && !IsAbs(p, PathStyle::kWindows);
}

std::string sysPath(std::string_view p, PathUse use) {
  // The byte count of the UTF-8 form is never below the UTF-16 length, so a
  // path that needs the form always gets it.
  if (p.size() < LimitOf(use) || IsDevicePath(p) || !IsAbs(p, PathStyle::kWindows)) return std::string(p);
  // The prefixed form is taken literally: no "/" and no "." or ".." inside.
  const std::string clean = Clean(p, PathStyle::kWindows);
  if (clean.starts_with("\\\\")) return "\\\\?\\UNC\\" + clean.substr(2);
  return "\\\\?\\" + clean;
}

namespace {

// Hands each UTF-16 unit of s to `unit`, in order: the one walk behind both
// the conversion and the count, so the two can never disagree.
template <class Sink>
void eachUnit(std::string_view s, Sink&& unit) {
  while (!s.empty()) {
    char16_t lone;
    if (SurrogateAt(s, lone)) {
      unit(lone);
      s.remove_prefix(3);
      continue;
    }
    const utf::Decoded d = utf::DecodeRune(s);
    const char32_t r = d.rune;
    if (r >= 0x10000) {
      const char32_t v = r - 0x10000;
      unit(static_cast<char16_t>(0xD800 + (v >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(r));
    }
    s.remove_prefix(d.size);
  }
}

}  // namespace

std::u16string wideOf(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  eachUnit(s, [&](char16_t u) { out.push_back(u); });
  return out;
}

size_t wideLength(std::string_view s) {
  size_t n = 0;
  eachUnit(s, [&](char16_t) { ++n; });
  return n;
}

std::string nameOf(std::u16string_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    const char16_t u = w[i];
    if (IsHigh(u) && i + 1 < w.size() && IsLow(w[i + 1])) {
      utf::AppendRune(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (w[i + 1] - 0xDC00));
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      out.push_back(static_cast<char>(0xED));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      utf::AppendRune(out, u);
    }
  }
  return out;
}

}  // namespace qv::vfs::win

// The archive kinds the desktop tells apart by extension: the icon each
// shows and the type name Explorer gives it. The registration, the console
// program's `shell` defaults and the window program's icon groups all follow
// this one table; a test holds the resource script's icon lines to it.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::shellreg {

// The window program's own icon group, and the icon of a file no kind lists.
inline constexpr uint16_t kProgramIcon = 1;

// A kind with an icon of its own. The name is also the picture's file name
// in assets/icons (<name>.svg, drawn into <name>.ico at build time).
struct ArchiveKind {
  std::string_view Name;
  uint16_t Icon;  // the window program's icon group
};

inline constexpr ArchiveKind kArchiveKinds[] = {
    {"zip", 2}, {"7z", 3}, {"tar", 4}, {"stream", 5}, {"rar", 6},
};

// An extension the registration offers, lower-case with its leading dot.
struct ArchiveExt {
  std::string_view Ext;
  std::string_view Kind;      // a name in kArchiveKinds
  std::string_view TypeName;  // Explorer's type column
};

// In the order `qvl shell` lists and registers them by default.
inline constexpr ArchiveExt kArchiveExts[] = {
    {".zip", "zip", "ZIP 압축 파일"},          {".7z", "7z", "7Z 압축 파일"},
    {".rar", "rar", "RAR 압축 파일"},          {".tar", "tar", "TAR 묶음 파일"},
    {".gz", "stream", "GZIP 압축 파일"},       {".tgz", "tar", "TAR.GZ 압축 파일"},
    {".zst", "stream", "Zstandard 압축 파일"}, {".tzst", "tar", "TAR.ZST 압축 파일"},
};

// The row of a kind or of an already normalised extension; null when the
// table has none.
constexpr const ArchiveKind* FindKind(std::string_view name) {
  for (const ArchiveKind& k : kArchiveKinds) {
    if (k.Name == name) return &k;
  }
  return nullptr;
}
constexpr const ArchiveExt* FindExt(std::string_view normalized_ext) {
  for (const ArchiveExt& x : kArchiveExts) {
    if (x.Ext == normalized_ext) return &x;
  }
  return nullptr;
}

// The icon number for an extension as a user writes it ("tgz", " .TGZ" and
// ".tgz" are one); kProgramIcon when no kind lists it.
uint16_t FormatIconID(std::string_view ext);

namespace detail {
constexpr bool kindsAreSound() {
  for (const ArchiveKind& k : kArchiveKinds) {
    if (k.Name.empty() || k.Icon <= kProgramIcon) return false;
    for (const ArchiveKind& other : kArchiveKinds) {
      if (&other != &k && (other.Name == k.Name || other.Icon == k.Icon)) return false;
    }
  }
  for (const ArchiveExt& x : kArchiveExts) {
    if (FindKind(x.Kind) == nullptr || x.Ext.size() < 2 || x.Ext[0] != '.' || FindExt(x.Ext) != &x) return false;
    for (char c : x.Ext) {
      if (c >= 'A' && c <= 'Z') return false;
    }
  }
  return true;
}
static_assert(kindsAreSound(), "every kind has its own name and icon, every extension one row of a known kind");
}  // namespace detail

}  // namespace qv::shellreg

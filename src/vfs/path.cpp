/*
 * Pure string work on Windows and POSIX path syntax, with no state. VolumeNameLen measures the
 * drive, share or device prefix; IsAbs, Clean and Dir split that prefix off and work only on what
 * follows, and JoinPath and Dir end in Clean. On Windows every result passes through FromSlash, so
 * '/' comes out as '\\'. longPath and shortPath add and strip the extended-length "\\?\" prefix.
 */
#include "vfs/path.h"

namespace qv::vfs {

namespace {

// longPath returns paths shorter than this many bytes unchanged.
constexpr size_t kLongPathMin = 260;

// The element before the first separator, and what follows that separator.
struct Cut {
  std::string_view head, rest;
  bool found;
};
// Splits on either slash whatever the style; VolumeNameLen only calls it for Windows paths.
Cut CutPath(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '/' || p[i] == '\\') return {p.substr(0, i), p.substr(i + 1), true};
  }
  return {p, {}, false};
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string FromSlash(std::string s, PathStyle style) {
  if (style == PathStyle::kWindows) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

}  // namespace

// Worked cases: "C:x" gives 2; "\\host\share\a" (14 bytes) gives 14 - 1 - 1 = 12, the length of
// "\\host\share"; "\\host\share" with no further separator gives its whole length.
size_t VolumeNameLen(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows || p.size() < 2) return 0;
  if (p[1] == ':' && IsLetter(p[0])) return 2;
  if (!IsSeparator(p[0], style) || !IsSeparator(p[1], style)) return 0;
  // "\\host\share\", or a device path "\\.\X" / "\\?\X", which may in turn
  // name a share as "\\?\UNC\host\share\".
  const Cut first = CutPath(p.substr(2));
  Cut second = CutPath(first.rest);
  if (!second.found) return p.size();
  if (first.head != "." && first.head != "?") return p.size() - second.rest.size() - 1;
  const std::string_view dev = second.head;
  if (dev.size() == 3 && Upper(dev[0]) == 'U' && Upper(dev[1]) == 'N' && Upper(dev[2]) == 'C') {
    const Cut host = CutPath(second.rest);
    const Cut share = CutPath(host.rest);
    if (!share.found) return p.size();
    return p.size() - share.rest.size() - 1;
  }
  return p.size() - second.rest.size() - 1;
}

bool IsAbs(std::string_view p, PathStyle style) {
  if (style == PathStyle::kPosix) return !p.empty() && p[0] == '/';
  const size_t vol = VolumeNameLen(p, style);
  if (vol == 0) return false;
  if (vol > 2 && IsSeparator(p[0], style)) return true;  // a share or device path
  const std::string_view rest = p.substr(vol);
  return !rest.empty() && IsSeparator(rest[0], style);
}

std::string Clean(std::string_view original, PathStyle style) {
  const size_t vol_len = VolumeNameLen(original, style);
  const std::string_view vol = original.substr(0, vol_len);
  const std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    if (vol_len > 1 && IsSeparator(original[0], style) && IsSeparator(original[1], style)) {
      return FromSlash(std::string(original), style);  // a share root such as "\\host\share"
    }
    // A bare volume or an empty path gets ".": "C:" becomes "C:.", "" becomes ".".
    return std::string(original) + ".";
  }
  const char sep = Separator(style);
  const bool rooted = IsSeparator(path[0], style);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  auto at_sep = [&](size_t i) { return i == n || IsSeparator(path[i], style); };
  while (r < n) {
    if (IsSeparator(path[r], style)) {
      ++r;
    } else if (path[r] == '.' && at_sep(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && at_sep(r + 2)) {
      r += 2;
      // dotdot is how much of out is fixed: the root, or a leading run of ".." elements. A ".."
      // only removes an element written after that point, so "a/../../b" becomes "../b" and "/.."
      // stays "/".
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !IsSeparator(out.back(), style)) out.pop_back();
        // Keep the separator that preceded the removed element out of the
        // result unless it is the root.
        if (out.size() > dotdot && IsSeparator(out.back(), style)) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes only between elements, never after the root, so "/a" is not written as
      // "//a".
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !IsSeparator(path[r], style); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  std::string result(vol);
  result.append(out);
  return FromSlash(std::move(result), style);
}

std::string Dir(std::string_view p, PathStyle style) {
  const size_t vol_len = VolumeNameLen(p, style);
  size_t i = p.size();
  while (i > vol_len && !IsSeparator(p[i - 1], style)) --i;
  std::string dir = Clean(p.substr(vol_len, i - vol_len), style);
  // A share or device volume is returned alone, so "\\host\share\f" gives "\\host\share" rather
  // than "\\host\share."; a drive still gets the dot, so "C:f" gives "C:.".
  if (dir == "." && vol_len > 2) return FromSlash(std::string(p.substr(0, vol_len)), style);
  return FromSlash(std::string(p.substr(0, vol_len)), style) + dir;
}

std::string JoinPath(std::string_view a, std::string_view b, PathStyle style) {
  // Two empty inputs give an empty string, not the "." that Clean would make.
  if (a.empty()) return b.empty() ? std::string() : Clean(b, style);
  if (b.empty()) return Clean(a, style);
  std::string joined(a);
  joined.push_back(Separator(style));
  joined.append(b);
  return Clean(joined, style);
}

bool IsSingleName(std::string_view name, PathStyle style) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (IsSeparator(c, style)) return false;
  }
  return true;
}

std::string longPath(std::string_view p, PathStyle style) {
  // Only Windows paths of 260 bytes or more that lack the prefix change; a share path
  // "\\host\share\..." becomes "\\?\UNC\host\share\...".
  if (style != PathStyle::kWindows || p.size() < kLongPathMin || p.starts_with("\\\\?\\")) return std::string(p);
  if (p.starts_with("\\\\")) return "\\\\?\\UNC\\" + std::string(p.substr(2));
  return "\\\\?\\" + std::string(p);
}

std::string shortPath(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows) return std::string(p);
  if (p.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(p.substr(8));
  // Only the drive-letter form "\\?\C:..." is stripped (p.size() >= 6 keeps p[5] in range); other
  // device paths come back as they are.
  if (p.starts_with("\\\\?\\") && p.size() >= 6 && p[5] == ':' && IsLetter(p[4])) return std::string(p.substr(4));
  return std::string(p);
}

}  // namespace qv::vfs

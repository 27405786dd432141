// Lexical path rules as pure string functions, for both Windows and POSIX
// paths, so that the Windows rules are compiled and tested on every platform.
//
// Windows style: "/" and "\" both separate; a path may start with a volume
// ("C:", "\\host\share", "\\?\C:", "\\.\device", "\\?\UNC\host\share"); the
// result uses "\". POSIX style: only "/" separates and there are no volumes.
// The rules are those of Go's path/filepath (Clean, Dir, IsAbs, VolumeName),
// a well-tried reference for both styles.
//
// No function here touches the file system; all are safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qv::vfs {

enum class PathStyle { kWindows, kPosix };

#ifdef _WIN32
inline constexpr PathStyle kHostStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kHostStyle = PathStyle::kPosix;
#endif

constexpr char Separator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }
constexpr bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

// Length of the leading volume name ("C:", "\\host\share", ...); 0 on POSIX.
size_t VolumeNameLen(std::string_view p, PathStyle style = kHostStyle);

bool IsAbs(std::string_view p, PathStyle style = kHostStyle);

// The shortest lexically equal path: runs of separators collapsed, "."
// elements dropped, ".." resolved against the element before it (never past
// the root), no trailing separator except after a root. Empty gives ".".
std::string Clean(std::string_view p, PathStyle style = kHostStyle);

// All but the last element, cleaned; "." when there is no separator; the
// root stays the root ("C:\" of "C:\x", "/" of "/x").
std::string Dir(std::string_view p, PathStyle style = kHostStyle);

// a and b joined by one separator and cleaned; an empty side is left out.
std::string JoinPath(std::string_view a, std::string_view b, PathStyle style = kHostStyle);

// Whether name is exactly one element of a path: not empty, not "." or
// "..", and without a separator of the style.
bool IsSingleName(std::string_view name, PathStyle style = kHostStyle);

// The form of an absolute Windows path that the wide-character calls accept
// beyond 259 bytes: "\\?\" in front ("\\?\UNC\" for a "\\host\share" path).
// Shorter paths and paths that already carry the prefix come back unchanged,
// and so does every POSIX path. It neither makes a path absolute nor cleans
// it: callers pass clean absolute paths.
std::string longPath(std::string_view p, PathStyle style = kHostStyle);

// The reverse of longPath: the same path without the "\\?\" prefix
// ("\\host\share" for "\\?\UNC\host\share"), for comparing and for
// text shown to people. Other paths come back unchanged.
std::string shortPath(std::string_view p, PathStyle style = kHostStyle);

}  // namespace qv::vfs

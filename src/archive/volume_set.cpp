/*
 * Turns a path into the files it is read from. openPathInput tries a numbered set first, then a
 * split ZIP ending in the given .zip. It then refuses a bare spanned piece whose .zip exists, and
 * otherwise opens the plain file. Both kinds of set share CollectPieces, which probes consecutive
 * piece names through fs.Stat. Every refusal wraps ErrMissingVolume and is raised before any piece
 * is opened.
 */
#include "archive/volume_set.h"

#include <limits>

#include "archive/errors.h"
#include "archive/volume_name.h"
#include "base/utf.h"
#include "vfs/file.h"
#include "vfs/fs.h"

namespace qv::archive {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The last element of a path, for messages.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

bool IsRegularFile(vfs::FileSystem& fs, const std::string& path) {
  Result<vfs::FileInfo> info = fs.Stat(path);
  return info.ok() && info->IsRegular();
}

std::string ZeroPadded(int64_t n, int width) {
  std::string digits = std::to_string(n);
  // Padding only adds zeros: ZeroPadded(7, 3) is "007", and ZeroPadded(1234, 3) stays "1234".
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return digits;
}

Error GapError(const std::string& missing, const std::string& present) {
  return Errorf("%w: 조각 %s 가 없다 (%s 는 있다) — 빠진 조각을 같은 폴더에 둔다", ErrMissingVolume, BaseName(missing),
                BaseName(present));
}

// Pieces 1, 2, ... while they are regular files, then a look at the next
// four numbers: one of them present means a piece in between is missing. A
// longer gap goes unnoticed and the set ends before it.
template <class NameFn>
Result<std::vector<std::string>> CollectPieces(vfs::FileSystem& fs, NameFn name_of) {
  std::vector<std::string> pieces;
  for (int64_t n = 1; n <= kMaxVolumes; ++n) {
    std::string p = name_of(n);
    if (!IsRegularFile(fs, p)) break;
    pieces.push_back(std::move(p));
  }
  const int64_t count = static_cast<int64_t>(pieces.size());
  if (count == 0) return pieces;
  // Piece count+1 is known to be absent, so the probe checks the next four numbers. With 1 and 2
  // present, 3 absent and 5 present, the error names 3 as missing and 5 as present.
  for (int64_t n = count + 1; n <= count + 4 && n <= kMaxVolumes; ++n) {
    const std::string p = name_of(n);
    if (IsRegularFile(fs, p)) return GapError(name_of(count + 1), p);
  }
  return pieces;
}

}  // namespace

std::optional<VolumeStem> volumeStem(std::string_view path) {
  const std::optional<VolumeName> v = ParseVolumeName(path);
  if (!v || v->Kind != VolumeKind::kNumbered || !v->Number) return std::nullopt;
  // Width is stored as int, so a digit run too long for int is not read as a piece.
  if (v->Digits.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return VolumeStem{std::string(v->Stem), *v->Number, static_cast<int>(v->Digits.size())};
}

std::string numberedPart(std::string_view stem, int64_t n, int width) {
  return std::string(stem) + "." + ZeroPadded(n, width);
}

std::string spannedPart(std::string_view stem, int64_t n) { return std::string(stem) + ".z" + ZeroPadded(n, 2); }

Result<std::vector<std::string>> volumePaths(std::string_view first, vfs::FileSystem& fs) {
  const std::optional<VolumeStem> vs = volumeStem(first);
  if (!vs) return std::vector<std::string>{};
  // Only piece 1 starts a collection. For a later piece, finding anything at piece 1's name is an
  // error pointing to it; otherwise the path is opened as a plain file.
  if (vs->Number == 1) {
    return CollectPieces(fs, [&](int64_t n) { return numberedPart(vs->Stem, n, vs->Width); });
  }
  const std::string piece1 = numberedPart(vs->Stem, 1, vs->Width);
  if (fs.Stat(piece1).ok()) {
    return Errorf("%w: %s 는 %d번째 조각이다 — 첫 조각(%s)을 연다", ErrMissingVolume, BaseName(first), vs->Number,
                  BaseName(piece1));
  }
  return std::vector<std::string>{};
}

Result<std::vector<std::string>> spannedPaths(std::string_view last, vfs::FileSystem& fs) {
  size_t dot = std::string_view::npos;
  // The backward scan stops at a separator, so a dot in a directory name, as in "a.b/c", is not
  // taken as the extension.
  for (size_t i = last.size(); i > 0; --i) {
    if (IsSeparator(last[i - 1])) break;
    if (last[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  if (dot == std::string_view::npos) return std::vector<std::string>{};
  if (utf::AsciiLower(last.substr(dot)) != ".zip") return std::vector<std::string>{};
  const std::string_view stem = last.substr(0, dot);
  Result<std::vector<std::string>> pieces = CollectPieces(fs, [&](int64_t n) { return spannedPart(stem, n); });
  // Without an x.z01 the result stays empty; otherwise the .zip itself is appended as the last
  // piece.
  if (!pieces.ok() || pieces->empty()) return pieces;
  pieces->emplace_back(last);
  return pieces;
}

std::optional<std::string> spannedMemberOf(std::string_view path, vfs::FileSystem& fs) {
  const std::optional<VolumeName> v = ParseVolumeName(path);
  if (!v || v->Kind != VolumeKind::kSpanned) return std::nullopt;
  std::string zip = std::string(v->Stem) + ".zip";
  if (!IsRegularFile(fs, zip)) return std::nullopt;
  return zip;
}

Result<SeekableInputPtr> openPathInput(std::string_view path, vfs::FileSystem& fs) {
  Result<std::vector<std::string>> numbered = volumePaths(path, fs);
  if (!numbered.ok()) return numbered.error();
  if (!numbered->empty()) return openVolumes(*numbered, fs);

  Result<std::vector<std::string>> spanned = spannedPaths(path, fs);
  if (!spanned.ok()) return spanned.error();
  if (!spanned->empty()) return openSpanned(*spanned, fs);

  // This is reached only when the path formed no set, so a piece such as x.z01 is refused in
  // favour of its .zip.
  if (std::optional<std::string> zip = spannedMemberOf(path, fs)) {
    return Errorf("%w: %s 는 분할 ZIP 의 조각이다 — 마지막 조각(%s)을 연다", ErrMissingVolume, BaseName(path),
                  BaseName(*zip));
  }
  return OpenFile(path, fs);
}

}  // namespace qv::archive

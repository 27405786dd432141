/*
 * Derives a member name from the archive's path: the last element, without a numbered piece's
 * number and its last extension, with "data" when nothing usable is left.
 */
#include "archive/nameless_member.h"

#include "archive/volume_name.h"
#include "base/utf.h"

namespace qv::archive {

namespace {

constexpr std::string_view kFallback = "data";

}  // namespace

bool IsNumberedPiece(std::string_view name, std::string_view set_ext) {
  const std::optional<VolumeName> v = ParseVolumeName(name);
  return v && v->Kind == VolumeKind::kNumbered && v->Digits.size() == 3 &&
         utf::AsciiLower(v->Stem).ends_with(utf::AsciiLower(set_ext));
}

std::string NamelessMemberName(std::string_view archive_path, std::string_view set_ext) {
  // Trailing separators go first, so "dir/x.7z/" still yields "x.7z" instead of an empty element.
  while (!archive_path.empty() && (archive_path.back() == '/' || archive_path.back() == '\\')) {
    archive_path.remove_suffix(1);
  }
  if (const size_t sep = archive_path.find_last_of("/\\"); sep != std::string_view::npos) {
    archive_path.remove_prefix(sep + 1);
  }
  if (archive_path.empty()) return std::string(kFallback);
  // "parts.zip.001" becomes its stem "parts.zip" here, and the extension cut below then leaves
  // "parts".
  if (IsNumberedPiece(archive_path, set_ext)) archive_path = ParseVolumeName(archive_path)->Stem;
  const size_t dot = archive_path.rfind('.');
  // A dot at position 0 opens the name and is no extension, so ".7z" becomes ".7z~", as "README"
  // becomes "README~".
  std::string name = dot == std::string_view::npos || dot == 0 ? std::string(archive_path) + "~"
                                                               : std::string(archive_path.substr(0, dot));
  // "...7z" cuts at its last dot and leaves "..", which names no file.
  if (name.find_first_not_of('.') == std::string::npos) return std::string(kFallback);
  return name;
}

}  // namespace qv::archive

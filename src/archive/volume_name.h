// What a file name says about the volume set it belongs to, read from its
// last extension alone: the one parser behind finding a set's pieces and
// naming the folder an archive is extracted into. Nothing here looks at the
// file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::archive {

enum class VolumeKind {
  kNumbered,  // "x.001", "x.7z.002": three or more ASCII digits
  kSpanned,   // a split ZIP's piece before the .zip: "x.z01", "x.Z123"
};

// The parts of a piece's name; Stem and Digits are views of the name given.
struct VolumeName {
  VolumeKind Kind = VolumeKind::kNumbered;
  std::string_view Stem;          // before the last ".": "dir/x.7z" for "dir/x.7z.001"
  std::string_view Digits;        // the piece number as written: "001", "01" for "x.z01"
  std::optional<int64_t> Number;  // its value; empty when it does not fit a signed 64-bit number
};

// The piece that `name` (a file name or a whole path: a separator after the
// last "." is never a digit) names, or nothing for any other name.
std::optional<VolumeName> ParseVolumeName(std::string_view name);

}  // namespace qv::archive

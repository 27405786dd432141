/*
 * Reads a name's last extension as a numbered piece (three or more digits) or a spanned piece (z
 * or Z plus two or more digits). The value of the digits is computed with overflow checks.
 */
#include "archive/volume_name.h"

namespace qv::archive {

namespace {

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int64_t> Value(std::string_view digits) {
  int64_t number = 0;
  for (char c : digits) {
    // Too many digits give no value but the name still parses: "x.99999999999999999999" is
    // numbered with an empty Number.
    if (__builtin_mul_overflow(number, 10, &number) || __builtin_add_overflow(number, c - '0', &number)) {
      return std::nullopt;
    }
  }
  return number;
}

}  // namespace

std::optional<VolumeName> ParseVolumeName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  VolumeName v;
  v.Stem = name.substr(0, dot);
  // The digit test runs first, so "x.123" is numbered. The size check also rejects "x.", and
  // requires two or more digits after a leading z.
  if (ext.size() >= 3 && IsDigits(ext)) {
    v.Kind = VolumeKind::kNumbered;
    v.Digits = ext;
  } else if (ext.size() >= 3 && (ext[0] == 'z' || ext[0] == 'Z') && IsDigits(ext.substr(1))) {
    v.Kind = VolumeKind::kSpanned;
    v.Digits = ext.substr(1);
  } else {
    return std::nullopt;
  }
  v.Number = Value(v.Digits);
  return v;
}

}  // namespace qv::archive

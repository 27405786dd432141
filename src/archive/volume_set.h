// Finding the files of a volume set by name, and choosing the source that a
// path is read from.
//
// Two kinds of set exist on disk: numbered pieces (x.001, x.002, ... with at
// least three digits, read as one stream named by the first piece) and split
// ZIPs (x.z01, x.z02, ..., x.zip, named by the .zip). Missing, extra or
// misplaced pieces are refused, wrapping ErrMissingVolume, before any file of
// the set is opened. Sets hold at most 10000 pieces.
//
// Path elements are split at both "/" and "\", as on Windows. All functions
// only look at the file system given them (the real one by default); they
// keep no state and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/inputs.h"
#include "base/result.h"
#include "vfs/fs.h"

namespace qv::archive {

// The largest piece number a set is searched for.
inline constexpr int64_t kMaxVolumes = 10000;

// How a numbered piece's name splits: "dir/x.007" is stem "dir/x", number 7,
// width 3.
struct VolumeStem {
  std::string Stem;
  int64_t Number = 0;
  int Width = 0;
};

// The numbered-piece reading of `path`: the text after its last "." must be
// at least three ASCII digits that fit a signed 64-bit number.
std::optional<VolumeStem> volumeStem(std::string_view path);

// The name of piece n of a numbered set: n with leading zeros to `width`.
std::string numberedPart(std::string_view stem, int64_t n, int width);

// Piece n of a split ZIP: stem + ".z" + n with at least two digits.
std::string spannedPart(std::string_view stem, int64_t n);

// The pieces of the numbered set that `first` begins, in order. Empty when
// `first` is no first piece of a set (it is then opened as a plain file).
Result<std::vector<std::string>> volumePaths(std::string_view first, vfs::FileSystem& fs = vfs::Default());

// The pieces of the split ZIP that `last` (the .zip) ends, the .zip last.
// Empty when there is no first piece beside it.
Result<std::vector<std::string>> spannedPaths(std::string_view last, vfs::FileSystem& fs = vfs::Default());

// The .zip of the split ZIP that `path` is a piece of (x.z01, x.Z123, ...),
// when that .zip exists as a regular file.
std::optional<std::string> spannedMemberOf(std::string_view path, vfs::FileSystem& fs = vfs::Default());

// The source that an archive path is read from: a numbered set, a split ZIP
// or the plain file. A failure leaves nothing open.
Result<SeekableInputPtr> openPathInput(std::string_view path, vfs::FileSystem& fs = vfs::Default());

}  // namespace qv::archive

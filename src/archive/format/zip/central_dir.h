// Locating and reading the central directory: the end records decide where
// it lies (also inside a prefixed input or a split set), and the walk turns
// each record into an Entry and a MemberInfo. Internal to the zip module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "archive/input.h"
#include "archive/format/zip/records.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// Where the pieces of the archive lie in the input.
struct Layout {
  const VolumeIndex* disks = nullptr;  // a split set, else null
  int64_t baseOffset = 0;              // bytes before the archive; 0 for a split set
  int64_t cdStart = 0;                 // where the central directory lies in the input
  int64_t cdSize = 0;
};

// The longest record: the fixed part and three 16-bit lengths.
inline constexpr int64_t kMaxRecord = kCentralLen + 3 * 65535;
// The directory is read through a window of this size, so the directory of
// a large archive (tens of megabytes) never sits in memory beside the
// tables made from it. It holds any record whole.
inline constexpr int64_t kWindow = int64_t{1} << 20;
static_assert(kWindow >= kMaxRecord);

// The input offset where piece `disk` begins.
Result<int64_t> diskBase(const Layout& layout, uint32_t disk);

// Reads the record at the start of b (the rest of the directory) into f,
// whose views then point into b; returns the record's length. DOS times go
// through `zone`, one converter for the whole directory.
Result<int64_t> parseCentralHeader(std::string_view b, LocalTimeConverter& zone, File& f);

// What opening learns from the end records and the directory.
struct Directory {
  // One of each per record, in directory order; the entries' paths are not
  // decoded yet (see nameEntries).
  std::vector<Entry> entries;
  std::vector<MemberInfo> members;
  FormatInfo info;  // everything but what the entries decide
  Layout layout;
  // Records the end record promised that the walk did not find: empty when
  // the directory was read whole, else where it stopped (matches ErrCorrupt).
  Error damage;
};

// `disks` is the input's split-set index when it has more than one piece.
Result<Directory> readDirectory(const Context& ctx, io::ReaderAt& ra, int64_t size, const VolumeIndex* disks);

}  // namespace qv::archive::zip

// Locating and reading the central directory: the end records decide where
// it lies (also inside a prefixed input or a split set), and the walk turns
// each record into an Entry and a MemberInfo. Internal to the zip module.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.h"
#include "archive/input.h"
#include "archive/format/zip/data_end.h"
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
Result<int64_t> parseCentralHeader(std::string_view b, DosClock& zone, File& f);

// Why a walk of the directory ended.
enum class WalkStop {
  kLimit,      // it reached its limit
  kSignature,  // the bytes at `end` are no record
  kCut,        // the record at `end` runs past the limit
  kRange,      // the record at `end` holds a ZIP64 value of 2^63 or more
};

struct WalkEnd {
  int64_t end = 0;  // the input offset after the last record read
  int64_t records = 0;
  WalkStop stop = WalkStop::kLimit;
};

// Called for each record in directory order with its input offset, its
// bytes (the fixed part, name, extra field and comment) and its fields,
// whose views point into those bytes: all valid only during the call. A
// non-empty result ends the walk and is returned.
using RecordVisitor = std::function<Error(int64_t at, std::string_view record, const File& f)>;

// Walks the records from input offset `start` for as long as their
// signature continues and each ends by `limit`, through a forward-only
// window of kWindow bytes, so no more than one window of the directory is
// ever held. Fails with a read error, the visitor's error, or the context's
// own error once it is cancelled (looked at every 4,096 records).
Result<WalkEnd> walkRecords(const Context& ctx, io::ReaderAt& ra, int64_t start, int64_t limit,
                            const RecordVisitor& visit);

// What opening learns from the end records and the directory.
// The listing is the records', in directory order (see nameEntries for the
// paths), or the local headers' when the directory could not be read.
struct Directory : Listing {
  FormatInfo info;  // everything but what the entries decide
  Layout layout;    // cdStart and cdSize: the records read, wherever the end record put them
  // Empty when the archive's structure is sound; else the first thing found
  // wrong with it (matches ErrCorrupt), reported beside the records read.
  Error damage;
  // The member whose data the damage concerns (its data runs past what the
  // archive holds for it), by index; -1 for none.
  int64_t damagedRef = -1;
  // The directory reaches the end records and its first local header
  // agrees with it: what lets one end record win over another.
  bool confirmed = false;
};

// `disks` is the input's split-set index when it has more than one piece.
// `budget` bounds what the opening may decode to find where members end.
Result<Directory> readDirectory(const Context& ctx, io::ReaderAt& ra, int64_t size, const VolumeIndex* disks,
                                DecodeBudget budget);

}  // namespace qv::archive::zip

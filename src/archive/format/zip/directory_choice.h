// Where the central directory lies when the end records' values may be
// wrong: the place they record is walked first, and only a walk that is not
// sound there brings the other places they imply into play, each scored by
// what confirms it. Internal to the zip module.
#pragma once

#include <cstdint>
#include <optional>

#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/member_places.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

// The values of whichever end record counts. A value is missing when the
// classic end record holds it all-ones and the ZIP64 records that should
// carry it are lost.
struct EndValues {
  std::optional<uint64_t> entries, cdSize, cdOffset;
  std::optional<uint64_t> diskEntries;  // the records on the end record's disk
  uint32_t diskNum = 0, cdDisk = 0;
  bool wide = false;  // entries is the ZIP64 record's count, not the 16-bit one
};

// Where the end records lie, and what else they tell about the directory.
struct Ends {
  int64_t limit = 0;            // no directory record lies at or past it
  int64_t measured = 0;         // where a directory measured back by its size ends
  std::optional<int64_t> base;  // the bytes before the archive, when the ZIP64 end record settles them
  // The classic end record's directory size and offset when the ZIP64
  // record's are used instead and these differ (not all-ones): a damaged
  // ZIP64 record is then outvoted where they lead to a better directory.
  std::optional<uint64_t> classicSize, classicOffset;
  // Why the ZIP64 records that the all-ones values ask for were not found;
  // empty when they were, or were not needed.
  Error lost;
};

// The first record's local header: where it says it lies and the name it
// should carry, for telling bytes before the archive from a wrong offset.
struct FirstHeader {
  int64_t offset = 0;
  uint32_t disk = 0;
  RecordedTwice fields;

  static FirstHeader Of(const File& f) { return {f.hdrOffset, f.diskStart, RecordedTwice::Of(f)}; }
};

// The records of the directory, walked once.
struct Walked : Listing {
  WalkEnd end;
  std::optional<FirstHeader> first;
  // Some record's member holds the place the walk began at, with the
  // place's bytes before the archive, and with none.
  bool insideAtBase = false, insideAtZero = false;
};

// A place to walk the directory from, and the bytes before the archive
// that go with it.
struct Placement {
  int64_t base = 0;
  int64_t start = 0;
  bool operator==(const Placement&) const = default;
};

// Whether the four bytes at `at`, all before `limit`, read as `sig`; false
// where they cannot be read.
bool hasSignature(io::ReaderAt& ra, int64_t at, int64_t limit, uint32_t sig);

// Where a walk that stopped inside the declared directory ends it: after a
// closing signature record, the declared end.
int64_t readEnd(io::ReaderAt& ra, const WalkEnd& e, std::optional<int64_t> declared_end);

// A record the walk could not read, where the directory should go on.
Error stopDamage(const WalkEnd& e, int64_t read_end, std::optional<int64_t> declared_end, int64_t limit);

// The end record's counts against the records the walk found, each way: a
// count that is off says the directory is not what was written. Without
// ZIP64 records a count is 16 bits wide, and many writers let it wrap: it
// then says how many records lie past the last multiple of 65,536, and is
// compared so. The count of records on the end record's disk is the whole
// count where the directory lies on that disk alone.
Error countsDisagree(const EndValues& v, int64_t found, int64_t dir_end);
// Whether the end record counts more records than the `found` ones, so
// some were lost; compared as countsDisagree compares.
bool fewerThanCounted(const EndValues& v, int64_t found);

// The directory's place: the recorded offset, taken as it stands, where
// records begin there and follow one another to the end records, whatever
// the recorded size and count say; else where the end record puts it (with
// the bytes before the archive its values imply), unless that walk is not
// sound (its records do not fill exactly the declared extent and count);
// then the best confirmed of that place and the others. Gives the chosen
// place and its records.
struct Chosen {
  Placement place;
  std::optional<Walked> walked;
  // Its walk reaches the end records and its first local header agrees.
  bool confirmed = false;
};
Result<Chosen> chooseDirectory(const Context& ctx, io::ReaderAt& ra, int64_t size, const EndValues& v, const Ends& ends,
                               const Layout& layout, std::optional<int64_t> declared_start,
                               std::optional<int64_t> declared_end);

}  // namespace qv::archive::zip

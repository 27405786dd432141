// Where each member's local header lies when bytes went missing or were
// added inside the archive: a record's offset is trusted at a shifted place
// only when the local header there agrees with the record. Internal to the
// zip module.
//
// A chunk deleted from (or repeated in) the archive moves everything after
// it by the same amount: the directory, found away from where the end
// record puts it, tells how far. Each member is looked for at its recorded
// place, at the shift the member before it was found at, and at the
// directory's shift, never anywhere else, so the search costs at most three
// header reads a member. The member whose data holds a hole runs over the
// next member's local header: its data is not whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/format/zip/central_dir.h"
#include "archive/format/zip/copies.h"
#include "archive/format/zip/records.h"
#include "base/io.h"

namespace qv::archive::zip {

// What a member's directory record gives that its local header repeats:
// the name, and the fields that read the data (DataCopy).
struct RecordedTwice {
  std::string name;
  DataCopy copy;

  static RecordedTwice Of(const File& f);
  static RecordedTwice Of(const Entry& e, const MemberInfo& m);
};

// How far the local header at a place agrees with a record.
enum class Agreement {
  kNone,  // no local header there, or one with another name
  kName,  // its name only
  // its name, and its copy of the fields reads the data as the record's
  // does (readLocalCopy: where the header leaves the CRC-32 and sizes to a
  // data descriptor, the descriptor after the data is compared; a missing
  // ZIP64 value counts as the record's)
  kWhole,
};
Agreement localAgreement(io::ReaderAt& ra, int64_t size, int64_t at, const RecordedTwice& record);

// What placeMembers found.
struct Placed {
  size_t moved = 0;                  // members whose local header lies at a shifted place
  std::optional<size_t> firstMoved;  // the first of them in the archive, and its shift
  int64_t firstShift = 0;
  // Members whose recorded bytes run over the local header of the member
  // after them, found at another shift or on a later piece of a split set:
  // bytes inside them went missing, so their data is not whole. In archive
  // order.
  std::vector<size_t> holed;
};

// Moves each member of `l` whose local header is not at its recorded place
// to the shifted place where one agreeing with its record lies (`dirShift`:
// where the directory was found less where it is recorded, for members on
// piece `dirDisk`), and marks the members whose data holds a hole (holed).
// Reads nothing when dirShift is 0 and the input is one piece. A header
// that cannot be read agrees with nothing.
Placed placeMembers(io::ReaderAt& ra, int64_t size, const Layout& layout, Listing& l, int64_t dirShift,
                            uint32_t dirDisk);

}  // namespace qv::archive::zip

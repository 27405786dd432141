// An optional ability of a Reader (reader.h) whose archive carries checks
// over its members' bytes, where some members came out whole that no check
// covers: a compressed tar cut before its stream's check, whose members
// decoded whole before the cut are as the stream holds them (a cut changes
// no byte before it), but were never checked. They are no failure; a front
// end tells each beside its event and counts them, apart from the members a
// check confirmed.
#pragma once

#include <string>

#include "archive/entry.h"

namespace qv::archive {

class UncheckedMembers {
 public:
  virtual ~UncheckedMembers() = default;
  // Why no check covers the bytes of `e`, a listed member; empty when one
  // does, or when `e` fails anyway. Cheap, and safe from any thread once
  // the reader is open.
  virtual std::string UncheckedWhy(const Entry& e) const = 0;
};

}  // namespace qv::archive

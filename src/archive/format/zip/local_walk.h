// Reading a ZIP that has no end record, as an interrupted download leaves
// it: the members are found by walking the local headers from the start of
// the input. Internal to the zip module.
//
// A member counts only when its header and data are whole and its end is
// known: from the header's sizes; for a member whose sizes follow it in a
// data descriptor, where its deflate stream ends, or (stored) at the first
// descriptor whose CRC-32 and sizes match the bytes before it. The walk
// stops at the first member it cannot delimit so.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/format/zip/records.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace qv::archive::zip {

struct LocalMembers {
  // One of each per member, in archive order; as a directory walk makes
  // them (the paths not decoded yet), with what a local header lacks (the
  // system that made it, attributes, comment) left empty.
  std::vector<Entry> entries;
  std::vector<MemberInfo> members;
  std::set<uint16_t> methods;
  int64_t end = 0;      // where the walk stopped
  std::string stopped;  // why, in words
};

// Walks the local headers from the start of the input; nothing found when
// it does not start with one. Fails only with a read error or the context's
// own error once it is cancelled.
Result<LocalMembers> walkLocalHeaders(const Context& ctx, io::ReaderAt& ra, int64_t size);

}  // namespace qv::archive::zip

// Where each file lies in its folder's output, checked against its
// neighbours: a file's size and offset are read from its own record alone,
// and only the files around it and the folder's data blocks can confirm
// them. Together the files must cover the output the blocks promise: bytes
// that no file covers mean some file's place was lost.
//
// Only this folder includes this header.
#pragma once

#include <vector>

#include "archive/format/cab/chain.h"
#include "archive/format/cab/reader.h"
#include "archive/reader.h"

namespace qv::archive::cab {

// Marks each file of m (listed as `entries`) whose place in its folder is
// not confirmed (file::untrusted), and reports them, with any damage the
// cabinets' tables showed (a block count recounted included) and each stretch
// of a folder no file covers, as places of one damage (DamageRecord); none
// when all is sound.
DamageReport::Damage layoutDamage(const chain& c, merged& m, const std::vector<Entry>& entries);

}  // namespace qv::archive::cab

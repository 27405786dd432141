// What a set whose cabinets were cut short still holds: the damage report
// that names the cut and the files whose data lay past it.
//
// Which files are lost is told from the data block headers before the cut;
// whether a file comes out whole is still decided by its blocks' checksums
// and by decoding them.
//
// Only this folder includes this header.
#pragma once

#include <vector>

#include "archive/format/cab/chain.h"
#include "archive/format/cab/reader.h"
#include "archive/reader.h"

namespace qv::archive::cab {

// None when no cabinet of c is shorter than its header says. Otherwise the
// damage names each such cabinet as a place (DamageRecord) and, with the
// first, the files of m (listed as `entries`) whose data runs past a cut;
// its Ref is the first of them in folder order, -1 when the cut loses no
// file.
DamageReport::Damage cutDamage(const chain& c, const merged& m, const std::vector<Entry>& entries);

}  // namespace qv::archive::cab

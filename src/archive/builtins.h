// Registers every codec and format of the system with the global registry,
// in a fixed order (detection ties are resolved by it). Called first in each
// main; explicit because static initialisers in static libraries are dropped
// by the linker. Calling it twice stops the program (duplicate names).
#pragma once

namespace qv::archive {

void RegisterBuiltins();

}  // namespace qv::archive

// Hints to the operating system about how a block of memory will be used.
#pragma once

#include <cstddef>

namespace qv {

// Asks for large pages behind [p, p + bytes) before it is first written: a
// table of a million records then costs a few hundred page faults instead of
// tens of thousands. Only whole large pages inside the block are affected;
// a hint the system does not take changes nothing.
void AdviseLargePages(void* p, size_t bytes) noexcept;

}  // namespace qv

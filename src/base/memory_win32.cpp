#include "base/memory.h"

namespace qv {

// Large pages on Windows need a privilege desktop users do not hold.
void AdviseLargePages(void*, size_t) noexcept {}

}  // namespace qv

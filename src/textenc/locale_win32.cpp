// The active ANSI code page of the process.
#include <windows.h>

#include "textenc/internal.h"

namespace qv::textenc::detail {

uint32_t ActiveCodePage() { return GetACP(); }

}  // namespace qv::textenc::detail

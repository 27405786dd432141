// COM on the calling thread, as the shell's calls need it.
#pragma once

#include "base/error.h"

namespace qv::winui {

// Initialises COM for this thread once (apartment-threaded, OLE 1 DDE off).
// A thread already in another apartment is accepted as it is. COM is never
// uninitialised: objects handed out may live until the process ends.
Error EnsureCom();

}  // namespace qv::winui

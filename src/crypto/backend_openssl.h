// Shared pieces of the OpenSSL backend.
#pragma once

#include "base/error.h"

namespace qv::crypto::backend {

// ErrBackend naming the call and the first error on this thread's OpenSSL
// error queue, which is then emptied so that no stale entry is blamed on a
// later call.
Error OpensslError(const char* op);

}  // namespace qv::crypto::backend

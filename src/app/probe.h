// The password probe: whether reading an open archive's data needs a
// password. It reads at most one byte of one entry and changes nothing; it
// runs on the caller's thread.
#pragma once

#include "archive/reader.h"
#include "base/context.h"
#include "base/result.h"

namespace qv::app {

// True when the listing marks a non-empty file as encrypted, or when opening
// or reading the first byte of the first non-empty file fails for want of
// the right password. Other failures of listing, opening or reading come
// back as errors.
qv::Result<bool> PasswordNeeded(const Context& ctx, archive::Reader& r);

}  // namespace qv::app

// Cryptographically strong random bytes from the operating system
// (getrandom on Linux, BCryptGenRandom on Windows).
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"

namespace qv {

// Fills out completely or returns an error.
Error RandomBytes(std::span<std::byte> out);

// URL-safe Base64 without padding over n random bytes; for unique names of
// temporary files.
std::string RandomToken(size_t n);

}  // namespace qv

// The name encoding a caller forces on a reader (ReadOptions::NameEncoding).
#pragma once

#include <string>

#include "base/error.h"

namespace qv::archive {

// Empty for no choice or an identifier the system knows; otherwise the error
// of textenc::Decode, which wraps textenc::ErrUnknownEncoding. Readers refuse
// to open with such a choice instead of turning every legacy name into "".
Error CheckNameEncoding(const std::string& id);

}  // namespace qv::archive

// URL-safe Base64 ("-" and "_") without padding, for names of temporary files.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace qv {

std::string EncodeBase64URL(std::span<const std::byte> bytes);

}  // namespace qv

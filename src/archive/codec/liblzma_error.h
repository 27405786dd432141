// What liblzma's return codes mean as this program's errors, for every
// decoder built on liblzma (.lzma, .xz, 7z's LZMA methods).
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace qv::archive::codec {

// tag names the codec in messages ("lzma", "xz"); memusage and memlimit are
// named when rc is LZMA_MEMLIMIT_ERROR (what the data asked for, and the
// limit it was refused under).
Error LzmaLibraryError(lzma_ret rc, std::string_view tag, uint64_t memusage, uint64_t memlimit);

}  // namespace qv::archive::codec

// Member names: Unicode names as stored, legacy code-page names decoded with
// a forced encoding or one detected over the archive's names. Internal to
// the reader.
#pragma once

#include <string>
#include <vector>

#include "archive/entry.h"
#include "archive/format/rar/decoder/decoder.h"

namespace qv::archive::rar {

// At most this many legacy names are sampled for detection.
inline constexpr size_t kNameSamples = 512;

// Fills Path and NameEnc of entries (parallel to members; the stored names
// already set). `forced`: an encoding identifier, or empty to detect.
void ResolveNames(std::vector<Entry>& entries, const std::vector<MemberHeader>& members, const std::string& forced);

}  // namespace qv::archive::rar

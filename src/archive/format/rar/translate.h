// Every decoder failure becomes a shared error value with an explanation for
// the user: one table for failures of the archive as a whole (listing, a
// sequential pass), one for a member's data. Internal to the reader.
#pragma once

#include <string>
#include <vector>

#include "archive/damage.h"
#include "base/error.h"

namespace qv::archive::rar {

// `volumes`: the names served so far, for the missing-volume message.
Error TranslateArchive(const Error& err, bool password_given, const std::vector<std::string>& volumes);

// Volumes missing from a set that was read on past them, as a place of the
// damage the listing reports: `missing` in order, `read` the volumes read
// before the first of them. The first few missing are named, the rest only
// counted.
void TellMissingVolumes(DamageRecord& record, const std::vector<std::string>& missing,
                        const std::vector<std::string>& read);

// `solid`: the archive is solid; `gen`: "RAR4", "RAR5" or empty.
Error TranslateMember(const Error& err, bool solid, const std::string& gen);

// A fault raised while parsing headers, as an error.
Error FaultError(const char* what);

}  // namespace qv::archive::rar

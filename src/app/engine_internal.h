// Helpers shared by the engine's operations; only src/app includes this.
#pragma once

#include <vector>

#include "app/options.h"
#include "app/results.h"
#include "archive/errors.h"
#include "archive/options.h"

namespace qv::app::detail {

// The read options an operation gives the archive opener: the password and
// the name encoding only.
archive::ReadOptions readOptions(const ExtractOptions& o);
archive::ReadOptions readOptions(const VerifyOptions& o);

// Appends e while the list holds fewer than kMaxErrors records, else counts
// it in more. The caller holds whatever lock guards the two.
void keepError(std::vector<archive::ErrEntry>& list, int& more, archive::ErrEntry e);

}  // namespace qv::app::detail

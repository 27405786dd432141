// The archive test: reads the chosen file entries to their end and discards
// the data, so that each format's own checks (sizes, CRC-32 values,
// authentication codes) run; counts what read cleanly and what failed.
// Nothing on disk changes.
#pragma once

#include <string_view>
#include <utility>

#include "app/options.h"
#include "app/results.h"
#include "archive/reader.h"
#include "base/context.h"

namespace qv::app {

// Opens the archive with the options' password and name encoding, tests it
// and closes it. An opener failure comes back with an empty result.
std::pair<VerifyResult, Error> VerifyPath(const Context& ctx, std::string_view archive_path, VerifyOptions opts);

// Tests an open reader. The result is filled on every path; Format even when
// listing fails.
std::pair<VerifyResult, Error> Verify(const Context& ctx, archive::Reader& r, VerifyOptions opts);

}  // namespace qv::app

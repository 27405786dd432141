// What the list window says after its actions: the one-line notices for the
// status line and the outcomes its modal progress window ends with. Pure
// functions of the engine's records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/results.h"
#include "archive/errors.h"
#include "base/error.h"
#include "quorvelin/outcome_texts.h"

namespace qv::quorvelin {

// After an extraction of `selected` chosen paths (0: the whole archive);
// empty when the run never chose an output root.
std::string extractNotice(int selected, const app::ExtractResult& r);
// After a test; empty when nothing was tested. A cancelled test (err) says
// how far it got.
std::string verifyNotice(const Error& err, const app::VerifyResult& r);
outcome verifyOutcome(std::string_view label, const Error& err, const app::VerifyResult& r);
// The base names of the first two recorded failures, then " 외 %s개" for
// the other recorded ones: "a.txt, b.txt 외 3개".
std::string firstErrors(const std::vector<archive::ErrEntry>& errors);

// After an update; empty when there is nothing to say (the run ended before
// writing, or added nothing).
std::string updateNotice(const app::UpdateResult& r);
// An error after the new archive replaced the old one (its read-back test
// failed) says so: the archive was rewritten, not left alone.
outcome updateOutcome(std::string_view label, const Error& err, const app::UpdateResult& r);

}  // namespace qv::quorvelin

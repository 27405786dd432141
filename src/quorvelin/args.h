// The window program's command line: which jobs it asks for, or the text of
// the one box that refuses it. Options are whole arguments only, so a path
// can never be mistaken for an option's value or the other way round.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "quorvelin/job.h"

namespace qv::quorvelin {

// Proposes the path of a new archive made from inputs (app::DefaultArchivePath
// in the program; tests answer for it).
using archiveNamer = std::function<Result<std::string>(const std::vector<std::string>& inputs, std::string_view ext)>;

// The arguments after the program's name into jobs: one pick job for none,
// one compress or list job, or one extract job per path. An error's text is
// what the user is shown.
Result<std::vector<job>> parseArgs(const std::vector<std::string>& args);
Result<std::vector<job>> parseArgs(const std::vector<std::string>& args, const archiveNamer& name);

// The usage text alone, as an error.
Error usageError();
// The eleven lines of the usage text, with no line feed after the last.
std::string usageText();

}  // namespace qv::quorvelin

// The command entry points. Each takes the run's cancellation token, the
// arguments after the command word and the console, and returns the exit
// code.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "qvl/console.h"

namespace qv::qvl {

using Args = std::vector<std::string>;

// The dispatcher: the first argument picks the command.
int run(const Context& ctx, const Args& args, Console& c);

int cmdList(const Context& ctx, const Args& args, Console& c);
int cmdCreate(const Context& ctx, const Args& args, Console& c);
int cmdExtract(const Context& ctx, const Args& args, Console& c);
int cmdVerify(const Context& ctx, const Args& args, Console& c);
int cmdAdd(const Context& ctx, const Args& args, Console& c);
int cmdDelete(const Context& ctx, const Args& args, Console& c);
int cmdShell(const Args& args, Console& c);

}  // namespace qv::qvl

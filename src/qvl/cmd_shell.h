// `qvl shell`: registers, removes and inspects the Explorer integration of
// the window program and opens the default-apps page. Portable over the
// registry seam; the Windows entry point (shell_win32.cpp) gives it the
// user's registry, the program's own path and the Settings opener.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "qvl/commands.h"
#include "qvl/console.h"
#include "shellreg/registry.h"
#include "vfs/fs.h"

namespace qv::qvl {

struct ShellEnv {
  shellreg::Registry& reg;
  vfs::FileSystem& fs;
  std::function<Result<std::string>()> selfPath;  // the console program's own path
  std::function<Error()> openDefaultApps;         // the Settings app's default-apps page
};

// The exit code: 0, 2 (usage) or 7 (the registration failed).
int runShell(const Args& args, Console& c, ShellEnv& env);

void shellUsage(OutStream& w);

}  // namespace qv::qvl

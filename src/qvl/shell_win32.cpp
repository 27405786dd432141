// `qvl shell` on Windows: the user's registry, this program's own path and
// the Settings app.
#include "qvl/cmd_shell.h"
#include "shellreg/shellreg.h"

namespace qv::qvl {

int cmdShell(const Args& args, Console& c) {
  ShellEnv env{shellreg::SystemRegistry(), vfs::Default(),
               [] { return shellreg::SystemRegistry().ProgramPath(); },
               [] { return shellreg::OpenDefaultAppsPage(); }};
  return runShell(args, c, env);
}

}  // namespace qv::qvl

// qvl: the console program. The entry point only gathers the arguments as
// UTF-8, captures the requests to end the process and hands over to the
// dispatcher.
#include <string>
#include <vector>

#include "archive/builtins.h"
#include "qvl/commands.h"
#include "qvl/console.h"

#ifdef _WIN32
#include "base/utf.h"
#endif

namespace {

int Main(std::vector<std::string> args) {
  qv::archive::RegisterBuiltins();
  qv::qvl::InterruptGuard interrupt;
  return interrupt.Finish(qv::qvl::run(interrupt.Ctx(), args, qv::qvl::ProcessConsole()));
}

}  // namespace

#ifdef _WIN32
// wmain receives the arguments parsed from the UTF-16 command line.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(qv::utf::FromWide(wargv[i]));
  return Main(std::move(args));
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif

// qvl: the console program.
#include <cstdio>
#include <string_view>

#include "archive/builtins.h"
#include "base/version.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "base/utf.h"
#endif

namespace {

int Run(int argc, char** argv) {
  const std::string_view cmd = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (cmd == "version" || cmd == "-V" || cmd == "--version") {
    std::printf("%s\n", qv::kVersionLine);
    return 0;
  }
  std::fprintf(stderr, "사용법: qvl version\n");
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  qv::archive::RegisterBuiltins();
  // The console shows our UTF-8 as it is.
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qv::utf::FromWide(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return Run(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  qv::archive::RegisterBuiltins();
  return Run(argc, argv);
}
#endif

/*
 * Routes the first command-line word to a command and returns its exit code. Archive operations
 * take a one-letter or a long word, and each gets only the words after it. The informational words
 * print a text to standard output. An empty command line or an unknown word gives usage text and
 * the usage exit code.
 */
#include <string_view>

#include "base/format.h"
#include "qvl/commands.h"
#include "qvl/exit_codes.h"
#include "qvl/listings.h"
#include "qvl/usage.h"

namespace qv::qvl {

int run(const Context& ctx, const Args& args, Console& c) {
  if (args.empty()) {
    c.out->Write(usageText());
    return kExitUsage;
  }
  const std::string& word = args.front();
  // A new Args holding everything after the command word, so no command ever sees its own command
  // word.
  const Args rest(args.begin() + 1, args.end());
  if (word == "c" || word == "create") return cmdCreate(ctx, rest, c);
  if (word == "x" || word == "extract") return cmdExtract(ctx, rest, c);
  if (word == "l" || word == "list") return cmdList(ctx, rest, c);
  // "t" and "test" both lead to cmdVerify.
  if (word == "t" || word == "test") return cmdVerify(ctx, rest, c);
  if (word == "a" || word == "add") return cmdAdd(ctx, rest, c);
  if (word == "d" || word == "delete") return cmdDelete(ctx, rest, c);
  if (word == "shell") return cmdShell(rest, c);
  if (word == "formats") {
    c.out->Write(formatsText());
    return kExitOK;
  }
  if (word == "encodings") {
    c.out->Write(encodingsText());
    return kExitOK;
  }
  if (word == "version" || word == "-V" || word == "--version") {
    c.out->Write(versionText(ProgramBuildInfo()));
    return kExitOK;
  }
  // Help asked for goes to standard output with success, unlike the empty command line above,
  // which prints the same text but exits with kExitUsage.
  if (word == "help" || word == "-h" || word == "--help") {
    c.out->Write(usageText());
    return kExitOK;
  }
  // These words are known but not available: they fail with kExitUnsupported rather than
  // kExitUsage, so a script can tell them from a typo.
  if (word == "info" || word == "bench") {
    c.err->Write(Sprintf("qvl %s: 아직 구현되지 않았습니다.\n  현재 상태와 계획: docs/10-roadmap.md\n", word));
    return kExitUnsupported;
  }
  // An unknown word goes to standard error, quoted, followed by the full usage text.
  c.err->Write(Sprintf("알 수 없는 명령: %q\n\n", word) + usageText());
  return kExitUsage;
}

}  // namespace qv::qvl

// Explorer registration is not part of this build; the word is known so
// scripts get a clear answer instead of a usage error.
#include "qvl/commands.h"
#include "qvl/exit_codes.h"

namespace qv::qvl {

int cmdShell(const Args&, Console& c) {
  c.err->Write("qvl shell: 이 빌드에서는 쓸 수 없는 기능입니다.\n");
  return kExitUnsupported;
}

}  // namespace qv::qvl

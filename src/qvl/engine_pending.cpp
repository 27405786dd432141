// Stand-ins for the commands that drive the operations engine, used only
// while the build has no engine library.
#include <string_view>

#include "base/format.h"
#include "qvl/commands.h"
#include "qvl/exit_codes.h"

namespace qv::qvl {

namespace {
int pending(std::string_view word, Console& c) {
  c.err->Write(Sprintf("qvl %s: 아직 구현되지 않았습니다.\n", word));
  return kExitUnsupported;
}
}  // namespace

int cmdCreate(const Context&, const Args&, Console& c) { return pending("c", c); }
int cmdExtract(const Context&, const Args&, Console& c) { return pending("x", c); }
int cmdVerify(const Context&, const Args&, Console& c) { return pending("t", c); }
int cmdAdd(const Context&, const Args&, Console& c) { return pending("a", c); }
int cmdDelete(const Context&, const Args&, Console& c) { return pending("d", c); }

}  // namespace qv::qvl

// Used only while the build has no engine library: patterns cannot be read
// without the engine's selector, so a listing with patterns is refused.
#include "qvl/select.h"

namespace qv::qvl {

qv::Result<memberFilter> newMemberFilter(const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) {
    if (p.find_first_not_of(" \t") != std::string::npos) return Errorf("패턴 선택은 이 빌드에서 쓸 수 없다");
  }
  return memberFilter{};
}

}  // namespace qv::qvl

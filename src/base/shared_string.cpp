#include "base/shared_string.h"

#include <ostream>

namespace qv {

const std::string SharedString::kEmpty;

SharedString::SharedString(std::string text) {
  if (!text.empty()) node_ = new Node{{1}, std::move(text)};
}

std::ostream& operator<<(std::ostream& out, const SharedString& s) { return out << s.str(); }

}  // namespace qv

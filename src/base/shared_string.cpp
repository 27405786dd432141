/*
 * Creates reference-counted string nodes that start with one owner, and interns texts in a pool
 * keyed by views of the pooled strings.
 */
#include "base/shared_string.h"

#include <ostream>

namespace qv {

const std::string SharedString::kEmpty;

SharedString::SharedString(std::string text) {
  if (!text.empty()) node_ = new Node{{1}, std::move(text)};
}

std::ostream& operator<<(std::ostream& out, const SharedString& s) { return out << s.str(); }

const SharedString& SharedStringPool::Get(std::string_view text) {
  static const SharedString kNone;
  if (text.empty()) return kNone;
  if (last_ != nullptr && last_->str() == text) return *last_;
  auto it = texts_.find(text);
  if (it == texts_.end()) {
    SharedString made{std::string(text)};
    // The key must view the node's text: moving the SharedString into the map moves only the node
    // pointer, so this view stays valid.
    const std::string_view key = made.str();
    it = texts_.emplace(key, std::move(made)).first;
  }
  last_ = &it->second;
  return *last_;
}

}  // namespace qv

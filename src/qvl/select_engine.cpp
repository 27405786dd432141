/*
 * Turns include patterns into a member filter by parsing them with the engine's selector and
 * moving that selector into the match closure.
 */
#include "app/selector.h"
#include "qvl/select.h"

namespace qv::qvl {

qv::Result<memberFilter> newMemberFilter(const std::vector<std::string>& patterns) {
  qv::Result<app::Selector> sel = app::NewSelector(patterns);
  if (!sel) return sel.error();
  memberFilter f;
  f.empty = sel->Empty();
  if (!f.empty) {
    f.match = [s = std::move(sel.value())](std::string_view path) { return s.Match(path); };
  }
  return f;
}

}  // namespace qv::qvl

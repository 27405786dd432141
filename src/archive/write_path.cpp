/*
 * Builds the stored name in steps: backslashes become "/", outer slashes are trimmed, and control
 * characters are refused. The path is then split into segments; empty and "." segments are
 * dropped, ".." or drive-letter segments are refused, and the rest are rejoined with single "/".
 */
#include "archive/write_path.h"

#include <algorithm>
#include <vector>

#include "base/utf.h"

namespace qv::archive {

Result<std::string> NormalizeWritePath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  const size_t first = p.find_first_not_of('/');
  if (first == std::string::npos) return NewError("빈 경로");
  // Outer slashes are cut here, so "//a/b//" becomes "a/b".
  p = p.substr(first, p.find_last_not_of('/') - first + 1);

  // Invalid UTF-8 bytes decode as U+FFFD and pass; only real control
  // characters refuse the path.
  for (std::string_view rest = p; !rest.empty();) {
    const utf::Decoded d = utf::DecodeRune(rest);
    if (d.rune < 0x20 || d.rune == 0x7F) return Errorf("경로에 제어문자 또는 NUL 이 있다: %q", p);
    rest.remove_prefix(d.size);
  }

  std::string out;
  for (size_t start = 0; start <= p.size();) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view seg = std::string_view(p).substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return Errorf("경로에 %q 가 있다 — 이런 아카이브는 만들지 않는다", "..");
    // Any segment whose second byte is ':' is refused, such as "C:" or "c:foo", not only the first
    // one.
    if (seg.size() >= 2 && seg[1] == ':') return Errorf("경로에 드라이브 문자가 있다: %q", p);
    if (!out.empty()) out += '/';
    out += seg;
  }
  // A path made only of "." and empty segments, such as "./.", leaves nothing and is refused.
  if (out.empty()) return NewError("유효한 세그먼트가 없는 경로");
  return out;
}

}  // namespace qv::archive

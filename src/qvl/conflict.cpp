#include "qvl/conflict.h"

#include <string>

namespace qv::qvl {

qv::Result<app::Conflict> ParseConflict(std::string_view text) {
  std::string word;
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  if (b != std::string_view::npos) word = std::string(text.substr(b, e - b + 1));
  for (char& ch : word) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (word == "ask") return app::Conflict::kAsk;
  if (word == "skip") return app::Conflict::kSkip;
  if (word == "overwrite") return app::Conflict::kOverwrite;
  if (word == "rename") return app::Conflict::kRename;
  if (word == "newer") return app::Conflict::kNewer;
  return Errorf("알 수 없는 충돌 정책 %q (ask|skip|overwrite|rename|newer)", text);
}

}  // namespace qv::qvl

/*
 * Maps the extract command's conflict policy word to the app enum, or returns an error naming the
 * accepted words.
 */
#include "qvl/conflict.h"

#include <string>

#include "base/utf.h"
#include "qvl/text.h"

namespace qv::qvl {

qv::Result<app::Conflict> ParseConflict(std::string_view text) {
  // Trimmed and lowered first, so " Skip " matches.
  const std::string word = utf::AsciiLower(TrimBlanks(text));
  if (word == "ask") return app::Conflict::kAsk;
  if (word == "skip") return app::Conflict::kSkip;
  if (word == "overwrite") return app::Conflict::kOverwrite;
  if (word == "rename") return app::Conflict::kRename;
  if (word == "newer") return app::Conflict::kNewer;
  // The message quotes the caller's text untouched.
  return Errorf("알 수 없는 충돌 정책 %q (ask|skip|overwrite|rename|newer)", text);
}

}  // namespace qv::qvl

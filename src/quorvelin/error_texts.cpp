#include "quorvelin/error_texts.h"

#include <cstddef>
#include <string_view>

#include "base/context.h"
#include "base/format.h"
#include "base/io.h"
#include "quorvelin/number_texts.h"
#include "vfs/fs.h"

namespace qv::quorvelin {
namespace {

// Where an archive's password is asked in the window program: its list
// window, opened by Explorer's open verb.
constexpr const char* kNoPasswordText =
    "이 아카이브는 암호로 보호되어 있습니다. 탐색기에서 '다온함으로 열기'로 목록 창을 열면 암호를 물어봅니다.";
constexpr const char* kWrongPasswordText = "암호가 맞지 않습니다.";

// Stands for a cause's text inside its wrapper's text while the wrapper's
// own words are cleaned; no engine text holds it.
constexpr char kCauseMark = '\x01';

bool isComponentChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Drops the component names ("zip: ", "archive: ") and English step words
// ("read: ") the engine puts before its explanations: a run of lower-case
// ASCII letters and digits with at least one letter, followed by ": ", at
// the start of the text or right after another ": ".
std::string dropPrefixes(std::string_view s) {
  std::string out;
  size_t i = 0;
  bool at_start = true;
  while (i < s.size()) {
    if (at_start) {
      size_t j = i;
      bool letter = false;
      while (j < s.size() && isComponentChar(s[j])) {
        letter = letter || (s[j] >= 'a' && s[j] <= 'z');
        ++j;
      }
      if (letter && j + 1 < s.size() && s[j] == ':' && s[j + 1] == ' ') {
        i = j + 2;
        continue;
      }
    }
    at_start = s.compare(i, 2, ": ") == 0;
    if (at_start) {
      out += ": ";
      i += 2;
      continue;
    }
    out += s[i];
    ++i;
  }
  return out;
}

std::string sysKindText(const SysError& e) {
  switch (e.kind()) {
    case SysError::Kind::kNotExist: return "파일이나 폴더를 찾을 수 없습니다";
    case SysError::Kind::kExist: return "같은 이름이 이미 있습니다";
    case SysError::Kind::kPermission: return "접근이 거부되었습니다";
    case SysError::Kind::kNoSpace: return "디스크 공간이 부족합니다";
    case SysError::Kind::kOther: break;
  }
  return Sprintf("시스템 오류 (코드 %d)", e.Code());
}

// The shared values whose own texts are English.
std::string_view leafText(const Error& err) {
  static const struct {
    const Error* value;
    const char* text;
  } kLeaves[] = {
      {&io::ErrUnexpectedEOF, "데이터가 도중에 끝났습니다"},
      {&io::ErrEOF, "데이터가 끝났습니다"},
      {&io::ErrShortWrite, "다 쓰지 못했습니다"},
      {&io::ErrNoProgress, "읽어도 데이터가 나오지 않습니다"},
      {&ErrNotExist, "찾을 수 없습니다"},
      {&ErrPermission, "접근이 거부되었습니다"},
      {&vfs::ErrNotDir, "폴더가 아닙니다"},
      {&vfs::ErrInvalidPath, "쓸 수 없는 경로입니다"},
  };
  for (const auto& leaf : kLeaves) {
    if (err == *leaf.value) return leaf.text;
  }
  return {};
}

std::string render(const Error& err);

// A wrapper's own words cleaned, each cause's text rendered in its place.
std::string renderWrapped(const Error& err) {
  std::string text = err.Message();
  const std::vector<Error> causes = err.Causes();
  std::vector<const Error*> placed;
  for (const Error& cause : causes) {
    const std::string inner = cause.Message();
    const size_t at = inner.empty() ? std::string::npos : text.find(inner);
    if (at == std::string::npos) continue;
    text.replace(at, inner.size(), 1, kCauseMark);
    placed.push_back(&cause);
  }
  std::string cleaned = dropPrefixes(text);
  std::string out;
  size_t next = 0;
  for (char c : cleaned) {
    if (c == kCauseMark && next < placed.size()) {
      out += render(*placed[next++]);
    } else {
      out += c;
    }
  }
  return out;
}

std::string render(const Error& err) {
  if (const auto* sys = dynamic_cast<const SysError*>(err.node())) {
    return sys->Path().empty() ? sysKindText(*sys) : sys->Path() + ": " + sysKindText(*sys);
  }
  if (const auto* entry = dynamic_cast<const archive::ErrEntry*>(err.node())) {
    // The member's name stays whole: it is the user's, not a prefix.
    return entry->Path + ": " + render(entry->Err);
  }
  if (const std::string_view leaf = leafText(err); !leaf.empty()) return std::string(leaf);
  return renderWrapped(err);
}

}  // namespace

failureCause causeOf(const Error& err) {
  if (Is(err, ErrContextCanceled) || Is(err, archive::ErrCanceled)) return failureCause::kCanceled;
  if (Is(err, archive::ErrWrongPassword)) return failureCause::kWrongPassword;
  if (Is(err, archive::ErrPasswordRequired)) return failureCause::kNoPassword;
  return failureCause::kDamage;
}

std::string errorText(const Error& err) {
  if (!err) return "";
  switch (causeOf(err)) {
    case failureCause::kWrongPassword: return kWrongPasswordText;
    case failureCause::kNoPassword: return kNoPasswordText;
    case failureCause::kCanceled: return "취소했습니다.";
    case failureCause::kDamage: break;
  }
  return render(err);
}

std::string errorText(const archive::ErrEntry& failure) { return failure.Path + ": " + errorText(failure.Err); }

failureTally tallyFailures(const std::vector<archive::ErrEntry>& errors, int more, int failed) {
  failureTally t;
  for (const archive::ErrEntry& e : errors) {
    switch (causeOf(e.Err)) {
      case failureCause::kCanceled: ++t.canceled; continue;
      case failureCause::kWrongPassword: ++t.wrongPassword; break;
      case failureCause::kNoPassword: ++t.noPassword; break;
      case failureCause::kDamage: t.damages.push_back(e); continue;
    }
    t.passwords.push_back(e);
  }
  const bool all_password = t.damages.empty() && t.canceled == 0 && t.password() > 0;
  if (more > 0 && all_password) {
    if (t.wrongPassword > 0) {
      t.wrongPassword += more;
    } else {
      t.noPassword += more;
    }
  }
  const int rest = failed - t.password() - t.canceled;
  t.damaged = rest > 0 ? rest : 0;
  return t;
}

bool passwordRefused(const Error& err, const std::vector<archive::ErrEntry>& errors) {
  if (err && causeOf(err) == failureCause::kWrongPassword) return true;
  for (const archive::ErrEntry& e : errors) {
    if (causeOf(e.Err) == failureCause::kWrongPassword) return true;
  }
  return false;
}

std::string passwordNote(const failureTally& t, const std::string& verb) {
  std::string s;
  if (t.wrongPassword > 0) s += Sprintf(" · 암호가 맞지 않아 %s지 못한 항목 %s개", verb, comma(t.wrongPassword));
  if (t.noPassword > 0) s += Sprintf(" · 암호가 없어 %s지 못한 항목 %s개", verb, comma(t.noPassword));
  return s;
}

}  // namespace qv::quorvelin

/*
 * Maps RAR decoder failures onto shared error kinds, each with an explanation for the user.
 * Failures of the whole archive and failures of one member's data take separate tables. Both check
 * the most specific causes first and let null errors and cancellation pass unchanged. An archive
 * error that matches nothing becomes corruption, while an unmatched member error is returned as it
 * is. Volumes missing from a set become damage entries instead of errors.
 */
#include "archive/format/rar/translate.h"

#include <algorithm>

#include "archive/errors.h"
#include "archive/format/rar/decoder/decoder.h"
#include "archive/format/rar/decoder/volume_names.h"
#include "base/context.h"

namespace qv::archive::rar {

namespace {

// Only quoted in the two dictionary-limit messages; nothing in this file enforces it.
constexpr int kDictionaryCapMB = 256;

// Puts ", " between names and nothing at the ends, so {"a.part1.rar","a.part2.rar"} gives
// "a.part1.rar, a.part2.rar" and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

bool Canceled(const Error& err) { return Is(err, ErrContextCanceled); }

}  // namespace

Error TranslateArchive(const Error& err, bool password_given, const std::vector<std::string>& volumes) {
  // Cancellation is returned untouched so that a stopped pass is never reported as damage.
  if (!err || Canceled(err)) return err;
  // Encrypted headers mean the given password failed, or that none was given.
  if (Is(err, ErrArchiveEncrypted) || Is(err, ErrMemberEncrypted)) {
    if (password_given) return Errorf("%w: 준 암호로 RAR 헤더를 풀지 못했다 — 암호를 확인한다", ErrWrongPassword);
    return Errorf(
        "%w: 이 RAR 은 파일명까지 암호화되어 있다 (`rar a -hp`) — `-p=<암호>` 또는 `--password-file` 로 암호를 준다",
        ErrPasswordRequired);
  }
  if (Is(err, ErrBadPassword)) return Errorf("%w: 준 암호가 RAR 의 검증값과 맞지 않는다 — 암호를 확인한다", ErrWrongPassword);
  // During the archive pass a missing file is taken as the next volume of a set. The volumes
  // served so far are listed.
  if (Is(err, ErrNotExist)) {
    return Errorf(
        "%w: 다중 볼륨 RAR 인데 다음 조각을 찾지 못했다 (여기까지 읽었다: %s) — 나머지 `.partN.rar` 을 같은 폴더에 둔다",
        ErrMissingVolume, Join(volumes));
  }
  if (Is(err, ErrDictionaryTooLarge)) {
    return Errorf(
        "%w: 이 RAR 이 요구하는 사전이 상한(%d MB)을 넘는다. 메모리 폭탄을 막기 위한 상한이며, 정상 아카이브라면 여기에 "
        "걸리지 않는다 — 걸렸다면 WinRAR 이나 7-Zip 으로 푼다",
        ErrNotSupported, kDictionaryCapMB);
  }
  if (Is(err, ErrNoSignature)) return Errorf("%w: RAR 시그니처를 찾지 못했다", ErrCorrupt);
  if (Is(err, ErrUnsupportedMethod) || Is(err, ErrUnknownMethod)) {
    return Errorf("%w: 이 RAR 은 우리가 모르는 압축 방식을 쓴다 (%v) — WinRAR 이나 7-Zip 으로 푼다", ErrNotSupported, err);
  }
  // Any other failure is reported as corruption, with the original error kept in the text.
  return Errorf("%w: RAR 헤더를 읽을 수 없다: %v", ErrCorrupt, err);
}

void TellMissingVolumes(DamageRecord& record, const std::vector<std::string>& missing,
                        const std::vector<std::string>& read) {
  if (missing.empty()) return;
  // Names at most DamageRecord::kShown volumes and only counts the rest. For example, if kShown
  // were 3, five missing volumes would name three and add two untold.
  const size_t named = std::min(missing.size(), DamageRecord::kShown);
  const std::vector<std::string> first(missing.begin(), missing.begin() + static_cast<ptrdiff_t>(named));
  // Left out entirely when nothing was read, rather than printing an empty parenthesis.
  const std::string so_far = read.empty() ? std::string() : " (여기까지 읽었다: " + TellVolumes(read) + ")";
  record.Add(Sprintf("다중 볼륨 RAR 인데 다음 조각을 찾지 못했다: %s%s — 나머지 `.partN.rar` 을 같은 폴더에 둔다",
                     Join(first), so_far),
             static_cast<int64_t>(named));
  record.AddUntold(static_cast<int64_t>(missing.size() - named));
}

Error TranslateMember(const Error& err, bool solid, const std::string& gen) {
  // io::ErrEOF goes back unchanged so the caller still sees an ordinary end of data.
  if (!err || err == io::ErrEOF || Canceled(err)) return err;
  const bool bad_data = Is(err, ErrChecksum) || Is(err, ErrShortData);
  // Our decoder carries no known defect in solid archives, so a mismatch
  // there means damage as anywhere else: the same text for both.
  (void)solid;
  if (bad_data) return Errorf("%w: 검사값이 맞지 않는다 (내용이 깨졌다)", ErrCorrupt);
  if (Is(err, ErrMemberEncrypted) || Is(err, ErrArchiveEncrypted)) {
    return Errorf("%w: 이 항목은 암호로 보호되어 있다 (RAR AES) — `-p=<암호>` 로 암호를 준다", ErrPasswordRequired);
  }
  if (Is(err, ErrBadPassword)) return Errorf("%w: 준 암호가 맞지 않는다", ErrWrongPassword);
  if (Is(err, ErrDictionaryTooLarge)) {
    return Errorf("%w: 이 항목이 요구하는 사전이 상한(%d MB)을 넘는다 — WinRAR 이나 7-Zip 으로 푼다", ErrNotSupported,
                  kDictionaryCapMB);
  }
  if (Is(err, ErrUnsupportedMethod) || Is(err, ErrUnknownMethod)) {
    // An empty gen falls back to a generic wording instead of naming the generation.
    const std::string which = gen.empty() ? std::string("이 RAR") : std::string("이 ") + gen;
    return Errorf("%w: %s 은 우리가 모르는 압축 방식을 쓴다 — WinRAR 이나 7-Zip 으로 푼다", ErrNotSupported, which);
  }
  if (Is(err, ErrNotExist)) return Errorf("%w: 이 항목이 이어지는 볼륨을 찾지 못했다", ErrMissingVolume);
  // Unlike the archive table, unmatched member errors are returned as they are.
  return err;
}

Error FaultError(const char* what) {
  // Wraps ErrCorrupt and carries the fault's own text inside the message.
  return Errorf("%w: RAR 헤더가 RAR 파서를 무너뜨렸다 (%v) — 이 파일을 첨부해서 알려 주면 고칠 수 있다", ErrCorrupt,
                std::string(what));
}

}  // namespace qv::archive::rar

/*
 * Builds the Korean notice lines and result boxes for the list window's extract, test and update
 * actions. Each function reads an app result, usually through a failureTally from tallyFailures,
 * and picks the first case that applies, in the order cancel, error, clean, then partial or
 * damaged. The outcome functions return the title, three text lines, a flag that keeps the box up,
 * and an exit code; the notice functions return one line, or an empty one when there is nothing to
 * report.
 */
#include "quorvelin/list_texts.h"

#include "base/context.h"
#include "base/format.h"
#include "quorvelin/error_texts.h"
#include "quorvelin/list_model.h"
#include "quorvelin/number_texts.h"

namespace qv::quorvelin {
namespace {

std::string actionTitle(std::string_view word, std::string_view label) {
  return std::string(word) + " · " + std::string(label);
}

// The members a test reached: those it found sound, damaged or locked by
// the password; the ones a cancel cut short are not among them.
int testedCount(const app::VerifyResult& r, const failureTally& t) { return r.OK + t.damaged + t.password(); }

// " 암호가 맞지 않아 검사하지 못한 항목은 N개입니다." for the notices.
std::string passwordSentence(const failureTally& t, std::string_view verb) {
  std::string s;
  // Each password cause gets its own sentence only when its count is above zero, so both zero
  // gives an empty string that callers append unconditionally. verb is a stem: "풀" becomes "풀지".
  if (t.wrongPassword > 0) s += Sprintf(" 암호가 맞지 않아 %s지 못한 항목은 %s개입니다.", verb, comma(t.wrongPassword));
  if (t.noPassword > 0) s += Sprintf(" 암호가 없어 %s지 못한 항목은 %s개입니다.", verb, comma(t.noPassword));
  return s;
}

// No failures adds nothing, so the notice ends at its last sentence.
std::string failedSuffix(int failed) { return failed > 0 ? " 실패 " + comma(failed) + "개입니다." : ""; }

}  // namespace

std::string extractNotice(int selected, const app::ExtractResult& r) {
  // Cancel is checked before Root, so a cancelled run always reports itself. An empty Root then
  // means nothing was extracted and gives no notice.
  if (r.Canceled) return "풀기를 취소했습니다. 이 실행에서 푼 파일은 지웠습니다.";
  if (r.Root.empty()) return "";
  // selected 0 means the whole archive, which gets no "고른 항목" prefix.
  const std::string prefix = selected > 0 ? "고른 항목 " + comma(selected) + "개에서 " : "";
  if (!r.Partial()) return prefix + "파일 " + comma(r.Files) + "개를 " + r.Root + " 에 풀었습니다.";
  // A partial run with no files and at least one failure does not claim "0 files to Root". For
  // example, Files 0 and Failed 2 gives "파일을 하나도 풀지 못했습니다." followed by the skip and failure
  // counts.
  std::string s = r.Files < 1 && r.Failed > 0 ? prefix + "파일을 하나도 풀지 못했습니다."
                                              : prefix + "파일 " + comma(r.Files) + "개를 " + r.Root + " 에 풀었습니다.";
  s += " 건너뜀 " + comma(r.Skipped) + "개, 실패 " + comma(r.Failed) + "개입니다.";
  return s + passwordSentence(tallyFailures(r.Errors, r.MoreErrors, r.Failed), "풀");
}

std::string verifyNotice(const Error& err, const app::VerifyResult& r) {
  const failureTally t = tallyFailures(r.Errors, r.MoreErrors, r.Failed);
  // Only what was reached counts as tested. For example, OK 5, damaged 1 and two password failures
  // give 8 of Items.
  if (err && causeOf(err) == failureCause::kCanceled) {
    std::string s =
        "검사를 취소했습니다. 항목 " + comma(r.Items) + "개 중 " + comma(testedCount(r, t)) + "개를 검사했습니다.";
    if (t.damaged > 0) s += " 그중 " + comma(t.damaged) + "개가 손상되었습니다.";
    return s + passwordSentence(t, "검사하");
  }
  // No items means no notice. After this, failures with no damage leave only the password
  // sentences.
  if (r.Items < 1) return "";
  if (r.Failed < 1) {
    return "검사했습니다. 항목 " + comma(r.OK) + "개(" + humanBytes(r.Bytes) + ") 모두 이상이 없습니다.";
  }
  std::string s = "검사했습니다.";
  if (t.damaged > 0) s += " 항목 " + comma(r.Items) + "개 중 " + comma(t.damaged) + "개가 손상되었습니다.";
  return s + passwordSentence(t, "검사하");
}

std::string firstErrors(const std::vector<archive::ErrEntry>& errors) {
  std::string s;
  // At most two base names are shown, and the rest are counted: five errors give "a, b 외 3개".
  const size_t shown = errors.size() < 2 ? errors.size() : 2;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) s += ", ";
    s += baseName(errors[i].Path);
  }
  if (errors.size() > shown) s += " 외 " + comma(static_cast<int64_t>(errors.size() - shown)) + "개";
  return s;
}

outcome verifyOutcome(std::string_view label, const Error& err, const app::VerifyResult& r) {
  const failureTally t = tallyFailures(r.Errors, r.MoreErrors, r.Failed);
  if (err && causeOf(err) == failureCause::kCanceled) {
    // What the cancel cut short is not damage: only what was reached counts.
    return {actionTitle("취소함", label),
            "검사를 취소했습니다.",
            "항목 " + comma(r.Items) + "개 중 " + comma(testedCount(r, t)) + "개를 검사했습니다.",
            t.damaged > 0 ? "그중 " + comma(t.damaged) + "개가 손상되었습니다." : "",
            false,
            kExitCanceled};
  }
  // Any error other than a cancel ends here, before any counts are read.
  if (err) return {actionTitle("실패", label), "검사하지 못했습니다.", errorText(err), "", true, kExitFailed};
  if (r.Failed < 1) {
    return {actionTitle("완료", label), comma(r.OK) + "개 항목 모두 이상이 없습니다.",
            humanBytes(r.Bytes) + " 를 풀어서 확인했습니다.", "", false, kExitDone};
  }
  // Here every failure is a password one. Wrong passwords decide the title as soon as there is
  // one, even when some members simply had none.
  if (t.damaged < 1) {
    const bool wrong = t.wrongPassword > 0;
    return {actionTitle(wrong ? "암호가 맞지 않습니다" : "암호가 필요합니다", label),
            Sprintf("%s개 항목 중 %s개는 %s 검사하지 못했습니다.", comma(r.Items), comma(t.password()),
                    wrong ? "암호가 맞지 않아" : "암호가 없어"),
            firstErrors(t.passwords),
            "손상된 항목은 없습니다 · 이상이 없는 항목 " + comma(r.OK) + "개",
            true,
            kExitPartial};
  }
  // Damage outranks password failures, which are only noted after the remainder. Unchecked members
  // are among OK, so the remainder line says how many of those could not be confirmed.
  return {actionTitle("손상된 항목이 있습니다", label),
          comma(r.Items) + "개 항목 중 " + comma(t.damaged) + "개가 손상되었습니다.",
          firstErrors(t.damages),
          (r.Unchecked > 0 ? "나머지 " + comma(r.OK) + "개 중 " + comma(r.Unchecked) +
                                 "개는 압축 스트림이 잘려 검사로 확인하지 못했습니다"
                           : "나머지 " + comma(r.OK) + "개는 이상이 없습니다") +
              passwordNote(t, "검사하") + moreErrors(r.MoreErrors),
          true,
          kExitPartial};
}

std::string updateNotice(const app::UpdateResult& r) {
  if (r.Canceled) return "갱신을 취소했습니다. 아카이브는 그대로입니다.";
  if (r.Path.empty()) return "";
  std::string s;
  // Removed and Added are tested in this order. Nothing removed and nothing added returns an empty
  // notice without the failure suffix.
  if (r.Removed > 0 && r.Added > 0) {
    s = "항목 " + comma(r.Removed) + "개를 지우고 " + comma(r.Added) + "개를 담았습니다.";
  } else if (r.Removed > 0) {
    s = "항목 " + comma(r.Removed) + "개를 지웠습니다.";
  } else if (r.Added < 1) {
    return "";
  } else if (r.Replaced < 1) {
    s = "항목 " + comma(r.Added) + "개를 담았습니다.";
  } else {
    s = "항목 " + comma(r.Added) + "개를 담았습니다(" + comma(r.Replaced) + "개는 같은 이름을 바꿨습니다).";
  }
  return s + failedSuffix(r.Failed);
}

outcome updateOutcome(std::string_view label, const Error& err, const app::UpdateResult& r) {
  if (r.Canceled) {
    return {actionTitle("취소함", label), "취소했습니다.", "아카이브는 손대지 않았습니다.", "", false, kExitCanceled};
  }
  // A nonzero ArchiveSize together with an error means the new archive was already written. So
  // this case must come before the "left alone" one below.
  if (err && r.ArchiveSize > 0) {
    // Only the read-back test runs after the new archive replaced the old
    // one: saying the archive was left alone would be false.
    return {actionTitle("실패", label),
            "새로 쓴 아카이브를 다시 읽어서 검사하지 못했습니다.",
            errorText(err),
            "아카이브는 이미 새로 썼습니다. 내용을 확인하세요.",
            true,
            kExitFailed};
  }
  if (err) {
    return {actionTitle("실패", label),
            "갱신하지 못했습니다.",
            errorText(err),
            "아카이브는 손대지 않았습니다.",
            true,
            kExitFailed};
  }
  if (r.Partial()) {
    return {actionTitle("일부만 갱신했습니다", label), updateNotice(r),
            "건너뜀 " + comma(r.Skipped) + "개, 실패 " + comma(r.Failed) + "개" + moreErrors(r.MoreErrors), r.FileNote,
            true, kExitPartial};
  }
  // What the archive file could not keep of its own access stays on screen
  // until read.
  return {actionTitle("완료", label), updateNotice(r), "아카이브 크기 " + humanBytes(r.ArchiveSize), r.FileNote,
          !r.FileNote.empty(), kExitDone};
}

}  // namespace qv::quorvelin

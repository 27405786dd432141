#include "quorvelin/list_texts.h"

#include "base/context.h"
#include "quorvelin/list_model.h"
#include "quorvelin/number_texts.h"

namespace qv::quorvelin {
namespace {

std::string actionTitle(std::string_view word, std::string_view label) {
  return std::string(word) + " · " + std::string(label);
}

std::string failedSuffix(int failed) { return failed > 0 ? " 실패 " + comma(failed) + "개입니다." : ""; }

}  // namespace

std::string extractNotice(int selected, const app::ExtractResult& r) {
  if (r.Canceled) return "풀기를 취소했습니다. 이 실행에서 푼 파일은 지웠습니다.";
  if (r.Root.empty()) return "";
  const std::string prefix = selected > 0 ? "고른 항목 " + comma(selected) + "개에서 " : "";
  std::string s = prefix + "파일 " + comma(r.Files) + "개를 " + r.Root + " 에 풀었습니다.";
  if (r.Failed > 0 || r.Skipped > 0) {
    s += " 건너뜀 " + comma(r.Skipped) + "개, 실패 " + comma(r.Failed) + "개입니다.";
  }
  return s;
}

std::string verifyNotice(const app::VerifyResult& r) {
  if (r.Items < 1) return "";
  if (r.Failed < 1) {
    return "검사했습니다. 항목 " + comma(r.OK) + "개(" + humanBytes(r.Bytes) + ") 모두 이상이 없습니다.";
  }
  return "검사했습니다. 항목 " + comma(r.Items) + "개 중 " + comma(r.Failed) + "개가 손상되었습니다.";
}

std::string firstErrors(const std::vector<archive::ErrEntry>& errors) {
  std::string s;
  const size_t shown = errors.size() < 2 ? errors.size() : 2;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) s += ", ";
    s += baseName(errors[i].Path);
  }
  if (errors.size() > shown) s += " 외 " + comma(static_cast<int64_t>(errors.size() - shown)) + "개";
  return s;
}

outcome verifyOutcome(std::string_view label, const Error& err, const app::VerifyResult& r) {
  if (err && Is(err, ErrContextCanceled)) {
    return {actionTitle("취소함", label), "검사를 취소했습니다.", "", "", false, kExitCanceled};
  }
  if (err) return {actionTitle("실패", label), "검사하지 못했습니다.", err.Message(), "", true, kExitFailed};
  if (r.Failed < 1) {
    return {actionTitle("완료", label), comma(r.OK) + "개 항목 모두 이상이 없습니다.",
            humanBytes(r.Bytes) + " 를 풀어서 확인했습니다.", "", false, kExitDone};
  }
  return {actionTitle("손상된 항목이 있습니다", label),
          comma(r.Items) + "개 항목 중 " + comma(r.Failed) + "개가 손상되었습니다.",
          firstErrors(r.Errors),
          (r.Unchecked > 0 ? "나머지 " + comma(r.OK) + "개 중 " + comma(r.Unchecked) +
                                 "개는 압축 스트림이 잘려 검사로 확인하지 못했습니다"
                           : "나머지 " + comma(r.OK) + "개는 이상이 없습니다") +
              moreErrors(r.MoreErrors),
          true,
          kExitPartial};
}

std::string updateNotice(const app::UpdateResult& r) {
  if (r.Canceled) return "갱신을 취소했습니다. 아카이브는 그대로입니다.";
  if (r.Path.empty()) return "";
  std::string s;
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
  if (err && r.ArchiveSize > 0) {
    // Only the read-back test runs after the new archive replaced the old
    // one: saying the archive was left alone would be false.
    return {actionTitle("실패", label), "새로 쓴 아카이브를 다시 읽어서 검사하지 못했습니다.", err.Message(),
            "아카이브는 이미 새로 썼습니다. 내용을 확인하세요.", true, kExitFailed};
  }
  if (err) {
    return {actionTitle("실패", label), "갱신하지 못했습니다.", err.Message(), "아카이브는 손대지 않았습니다.", true,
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

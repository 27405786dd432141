/*
 * Turns the engine's extract and create results, and a batch's job outcomes, into the title, three
 * lines, keep flag and exit code the progress window ends with. Each outcome function tests its
 * cases in a fixed order: cancellation first, then the error, then a partial run, then success, so
 * an earlier case hides the later ones. Small helpers build the shared count and skip lines.
 * batchOutcome folds the per-job outcomes into one summary.
 */
#include "quorvelin/outcome_texts.h"

#include "base/format.h"
#include "quorvelin/error_texts.h"
#include "quorvelin/number_texts.h"

namespace qv::quorvelin {
namespace {

std::string titled(std::string_view word, std::string_view label) {
  return std::string(word) + " · " + std::string(label);
}

std::string skipLine(int skipped, int failed, int more) {
  return "건너뜀 " + comma(skipped) + "개, 실패 " + comma(failed) + "개" + moreErrors(more);
}

// This is empty when the run never chose an output root, which leaves Line1 empty.
std::string extractPlace(const app::ExtractResult& r) { return r.Root.empty() ? "" : r.Root + " 에 풀었습니다"; }

}  // namespace

std::string moreErrors(int count) {
  if (count < 1) return "";
  return " (오류 " + comma(count) + "건은 표시하지 않았습니다)";
}

std::string extractCounts(const app::ExtractResult& r) {
  return "파일 " + comma(r.Files) + "개, 폴더 " + comma(r.Dirs) + "개, " + humanBytes(r.Bytes);
}

std::string createCounts(const app::CreateResult& r) {
  std::string s = "파일 " + comma(r.Files) + "개, " + humanBytes(r.Bytes);
  if (r.ArchiveSize >= 1) {
    // For example, 1,000 bytes packed into 250 give 75%. An archive larger than its input gives a
    // negative saving, and zero input bytes report 0%.
    const double saving =
        r.Bytes < 1 ? 0 : (1 - static_cast<double>(r.ArchiveSize) / static_cast<double>(r.Bytes)) * 100;
    s += Sprintf(" → %s (%.0f%% 줄었습니다)", humanBytes(r.ArchiveSize), saving);
  }
  return s;
}

outcome extractOutcome(std::string_view label, const app::ExtractResult& r, const Error& err) {
  // Cancellation is checked before err, so a cancelled run reports as cancelled even when it also
  // returned an error.
  if (r.Canceled) {
    return {titled("취소함", label), "취소했습니다.", "이 실행에서 푼 파일은 지웠습니다.",
            "원래 있던 파일은 건드리지 않았습니다.", false, kExitCanceled};
  }
  if (err) return {titled("실패", label), "풀지 못했습니다.", errorText(err), "", true, kExitFailed};
  if (r.Partial()) {
    std::string skips = skipLine(r.Skipped, r.Failed, r.MoreErrors) +
                        passwordNote(tallyFailures(r.Errors, r.MoreErrors, r.Failed), "풀");
    if (r.Unchecked > 0) skips += ", 검사로 확인하지 못한 파일 " + comma(r.Unchecked) + "개";
    if (r.Files < 1 && r.Failed > 0) {
      // Folders alone are no extraction: the user finds nothing to use. A
      // run whose files were all skipped by the user's choice failed nothing.
      return {titled("실패", label),
              "파일을 하나도 풀지 못했습니다.",
              skips,
              r.Errors.empty() ? "" : errorText(r.Errors.front()),
              true,
              kExitFailed};
    }
    return {titled("일부만 풀었습니다", label), extractPlace(r), extractCounts(r), skips, true, kExitPartial};
  }
  return {titled("완료", label), extractPlace(r), extractCounts(r), r.RootNote, false, kExitDone};
}

outcome createOutcome(std::string_view label, const app::CreateResult& r, const Error& err) {
  if (r.Canceled && r.ArchiveSize > 0) {
    // The cancel hit the read-back test: the archive itself is complete.
    return {titled("완료", label), r.Path, createCounts(r), "검사를 취소해서 무결성 검사는 하지 않았습니다.", true,
            kExitDone};
  }
  if (r.Canceled) {
    return {titled("취소함", label), "취소했습니다.", "만들다 만 아카이브는 지웠습니다.", "", false, kExitCanceled};
  }
  if (err) return {titled("실패", label), "만들지 못했습니다.", errorText(err), "", true, kExitFailed};
  if (r.Partial()) {
    return {titled("일부만 담았습니다", label), r.Path, createCounts(r), skipLine(r.Skipped, r.Failed, r.MoreErrors),
            true, kExitPartial};
  }
  return {titled("완료", label), r.Path, createCounts(r), r.Tested ? "다시 읽어서 검사했고 이상이 없습니다." : "",
          false, kExitDone};
}

outcome batchOutcome(std::string_view label, int jobs, const std::vector<outcome>& outcomes, bool canceled) {
  int done = 0, partial = 0, failed = 0;
  bool any_canceled = false;
  const outcome* first_problem = nullptr;
  for (const auto& o : outcomes) {
    if (o.Exit == kExitDone) {
      ++done;
    } else if (o.Exit == kExitPartial) {
      ++partial;
    } else if (o.Exit == kExitCanceled) {
      any_canceled = true;
    } else {
      ++failed;
    }
    // The first partial or failed outcome, in run order, supplies the reason shown in the summary.
    if (!first_problem && o.Exit != kExitDone && o.Exit != kExitCanceled) first_problem = &o;
  }
  // For example, 5 jobs, cancelled, with 3 outcomes is stopped early. The summary then reports the
  // cancel even if all 3 ended done.
  const bool stopped_early = canceled && static_cast<int>(outcomes.size()) < jobs;
  if (any_canceled || stopped_early) {
    return {titled("취소함", label), Sprintf("%s개 중 %s개를 마치고 취소했습니다.", comma(jobs), comma(done)),
            "취소한 아카이브에서 푼 파일은 지웠습니다.", "이미 마친 것은 그대로 있습니다.", true, kExitCanceled};
  }
  if (first_problem) {
    // A partial job's Line3 holds its skip details and is preferred over Line2 when it is not
    // empty. A failed job's Line2 holds its error text.
    const std::string& reason =
        first_problem->Exit == kExitPartial && !first_problem->Line3.empty() ? first_problem->Line3 : first_problem->Line2;
    return {Sprintf("%s개 중 %s개만 마쳤습니다 · %s", comma(jobs), comma(done), label),
            Sprintf("성공 %s개, 일부만 %s개, 실패 %s개", comma(done), comma(partial), comma(failed)),
            first_problem->Title + " · " + reason, "실패한 것만 다시 시도하면 됩니다.", true, kExitPartial};
  }
  std::string shared;
  // Line1 carries the destination (place or archive path) in the extract and create outcomes. It
  // is shown only when every outcome shares it; otherwise it is left empty.
  if (!outcomes.empty()) {
    shared = outcomes.front().Line1;
    for (const auto& o : outcomes) {
      if (o.Line1 != shared) {
        shared.clear();
        break;
      }
    }
  }
  return {titled("완료", label), Sprintf("%s개를 모두 마쳤습니다.", comma(done)), shared, "", false, kExitDone};
}

}  // namespace qv::quorvelin
